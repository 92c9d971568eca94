#include "cli/cli_common.h"

#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel::cli {

namespace fs = std::filesystem;

std::filesystem::path DefaultLogFile() { return fs::temp_directory_path() / "OVlog.txt"; }

CliContext::CliContext() = default;

CliContext::~CliContext() {
  // The hooks point into this object: take them down before it goes.
  SetYieldHook({});
  Progress().SetSink(nullptr);
  if (applied_) {
    SetMessageSink({});
    SetQuestionHandler({});
  }
  terminal_.reset();  // erases the progress line
}

void CliContext::AddCommonOptions(CLI::App& cmd) {
  cmd.add_option("--settings", settings_file_, "settings file (JSON) to use instead of the default one")
      ->type_name("FILE");
  cmd.add_option("--set", sets_, "override one setting, e.g. --set text.lcid=1049 (repeatable)")
      ->type_name("RECORD.FIELD=VALUE")
      ->allow_extra_args(false);
  cmd.add_option("--language", language_, "text language: a BCP-47 tag (tr, ru-RU) or an LCID number")
      ->type_name("TAG");
  cmd.add_option("--log", log_arg_, "write a log to FILE (default: OVlog.txt in the temporary folder)")
      ->type_name("[FILE]")
      ->expected(0, 1);
  cmd.add_option("--progress", progress_, "progress display: auto (a bar on a terminal), bar, json, none")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "bar", "json", "none"}));
  cmd.parse_complete_callback([this, &cmd] {
    if (cmd.count("--log") > 0) log_given_ = true;
    Apply();
  });
}

void CliContext::Warn(std::string_view message) {
  if (terminal_) terminal_->Clear();
  std::cerr << "orvel: warning: " << message << '\n' << std::flush;
}

void CliContext::Apply() {
  if (applied_) return;
  applied_ = true;

  // Settings, in order of precedence.
  if (!settings_file_.empty()) {
    if (!fs::exists(settings_file_)) throw FileError(settings_file_, "the settings file does not exist");
    settings_.LoadFile(settings_file_);
  } else {
    fs::path def = SettingsStore::DefaultPath();
    std::error_code ec;
    if (fs::exists(def, ec)) settings_.LoadFile(def);
  }
  if (!language_.empty()) settings_.SetLanguage(language_);
  for (const auto& s : sets_) settings_.Set(s);

  // Logging: the command line wins; otherwise the settings may turn it on for an existing file.
  if (log_given_) {
    log_file_ = log_arg_.empty() ? DefaultLogFile() : fs::path(log_arg_);
    settings_.values().logging = true;
    settings_.values().log_filename = log_file_.string();
  } else if (settings_.values().logging && !settings_.values().log_filename.empty() &&
             fs::exists(settings_.values().log_filename)) {
    log_file_ = settings_.values().log_filename;
  }
  if (!log_file_.empty()) EnableLog(log_file_);

  // Progress.
  progress_mode_ = ParseProgressMode(progress_);
  sink_ = MakeProgressSink(progress_mode_, std::cerr);
  terminal_ = std::dynamic_pointer_cast<TerminalProgressSink>(sink_);
  Progress().SetSink(sink_);
  if (terminal_) {
    std::weak_ptr<TerminalProgressSink> weak = terminal_;
    SetYieldHook([weak] {
      if (auto t = weak.lock()) t->Tick();
    });
  }

  // Messages and questions never block: they are reported on stderr.
  SetMessageSink([this](std::string_view m) { Warn(m); });
  SetQuestionHandler([this](std::string_view question, Answer default_answer) {
    Warn(fmt::format("{} (answered {}, the default)", question, default_answer == Answer::Yes ? "yes" : "no"));
    return default_answer;
  });
}

// --- grids ---

OutputFormat ParseOutputFormat(std::string_view text) {
  if (text == "table") return OutputFormat::Table;
  if (text == "tsv") return OutputFormat::Tsv;
  if (text == "json") return OutputFormat::Json;
  throw SettingError("--format: \"" + std::string(text) + "\" is not one of table, tsv, json");
}

void AddFormatOption(CLI::App& cmd, std::string& target) {
  if (target.empty()) target = "table";
  cmd.add_option("--format", target, "output form: table, tsv or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "tsv", "json"}))
      ->capture_default_str();
}

std::string WithThousands(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -(value + 1) + uint64_t{1} : uint64_t(value));
  std::string out;
  int n = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (n > 0 && n % 3 == 0) out.push_back(',');
    out.push_back(*it);
    ++n;
  }
  if (value < 0) out.push_back('-');
  return {out.rbegin(), out.rend()};
}

namespace {

bool IsBlank(const GridCell& c) {
  if (std::holds_alternative<std::monostate>(c)) return true;
  if (auto* i = std::get_if<int64_t>(&c)) return *i == kNoValue;
  if (auto* d = std::get_if<double>(&c)) return *d == static_cast<double>(kNoValue);
  return false;
}

// Tabs and line breaks inside a text cell would break the row: they are shown as spaces.
std::string OneLine(std::string t) {
  for (auto& ch : t) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
  return t;
}

std::string TableText(const GridCell& c, const GridColumn& col) {
  if (IsBlank(c)) return {};
  if (auto* s = std::get_if<std::string>(&c)) return OneLine(*s);
  if (auto* i = std::get_if<int64_t>(&c)) return WithThousands(*i);
  double d = std::get<double>(c);
  std::string fixed = fmt::format("{:.{}f}", d, std::max(0, col.decimals));
  auto dot = fixed.find('.');
  std::string whole = fixed.substr(0, dot);
  bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.erase(0, 1);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  return (negative ? "-" : "") + grouped + (dot == std::string::npos ? "" : fixed.substr(dot));
}

std::string PlainText(const GridCell& c) {
  if (IsBlank(c)) return {};
  if (auto* s = std::get_if<std::string>(&c)) return OneLine(*s);
  if (auto* i = std::get_if<int64_t>(&c)) return std::to_string(*i);
  return fmt::format("{}", std::get<double>(c));
}

// Display width in code points (UTF-8 continuation bytes do not count).
size_t Width(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

const GridCell kBlank{};

const GridCell& CellAt(const GridRow& row, size_t i) { return i < row.size() ? row[i] : kBlank; }

}  // namespace

void PrintGrid(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns,
               std::span<const GridRow> rows) {
  switch (format) {
    case OutputFormat::Tsv: {
      for (size_t i = 0; i < columns.size(); ++i) out << (i ? "\t" : "") << columns[i].name;
      out << '\n';
      for (const auto& row : rows) {
        for (size_t i = 0; i < columns.size(); ++i) out << (i ? "\t" : "") << PlainText(CellAt(row, i));
        out << '\n';
      }
      break;
    }
    case OutputFormat::Json: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const auto& row : rows) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (size_t i = 0; i < columns.size(); ++i) {
          const GridCell& c = CellAt(row, i);
          auto& slot = object[columns[i].name];
          if (IsBlank(c)) slot = nullptr;
          else if (auto* s = std::get_if<std::string>(&c)) slot = *s;
          else if (auto* n = std::get_if<int64_t>(&c)) slot = *n;
          else slot = std::get<double>(c);
        }
        array.push_back(std::move(object));
      }
      out << array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      break;
    }
    case OutputFormat::Table: {
      std::vector<std::vector<std::string>> texts;
      texts.reserve(rows.size());
      std::vector<size_t> widths(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) widths[i] = Width(columns[i].name);
      for (const auto& row : rows) {
        std::vector<std::string> line;
        for (size_t i = 0; i < columns.size(); ++i) {
          line.push_back(TableText(CellAt(row, i), columns[i]));
          widths[i] = std::max(widths[i], Width(line.back()));
        }
        texts.push_back(std::move(line));
      }
      auto put_line = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < columns.size(); ++i) {
          std::string pad(widths[i] - Width(cells[i]), ' ');
          if (i) line += "  ";
          line += columns[i].is_number ? pad + cells[i] : cells[i] + pad;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
      };
      std::vector<std::string> header;
      for (const auto& c : columns) header.push_back(c.name);
      put_line(header);
      for (const auto& line : texts) put_line(line);
      break;
    }
  }
}

}  // namespace orvel::cli
