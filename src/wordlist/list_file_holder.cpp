// The holder's list files and batch results: saving and reading a whole data set, the standard
// notes, and saving / zipping the results of a batch run.
#include <algorithm>

#include <fmt/format.h>

#include "platform/safe_save.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "wordlist/holder.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Reports a list type that has no saving or reading here, naming the file, the type's name and its
// number. It never returns.
[[noreturn]] void NotYet(const std::string& file, uint8_t type) {
  throw FileError(file, fmt::format("{} lists (list type {}) cannot be saved or read yet", ListTypeName(type), type));
}

// Writes the key-words part of a data set that has no key-words list. It consists of a 0 flag
// byte, the common list block of an empty key-words list, and an empty statistics block.
void SaveKeywordsBlock(ByteWriter& w) {
  // No key-words list is made yet: an empty list of the key-words type and its empty statistics.
  w.Put<uint8_t>(0);
  TOVWordList empty(list_type::kKeyWords);
  empty.version = list_file::kKeywordsListVersion;
  // The key-words block shares the common list block; an empty word-list block minus its own
  // flag byte and frequency order is exactly that.
  std::vector<uint8_t> tmp;
  // The empty list is first saved into a scratch buffer, so that its leading bytes can be dropped
  // before the rest is copied out.
  ByteWriter t(tmp);
  empty.SaveToStream(t);
  w.PutBytes(std::span<const uint8_t>(tmp).subspan(5));  // skip flag byte and the count 0
  TOVStatsList stats;
  SaveStatsBlock(w, stats);
}

}  // namespace

// An extension is added only when the name has none. The progress line is set and cleared only
// outside batch mode. The path actually written is returned, so callers learn the extension that
// was added.
fs::path T_WholeWordlistHolder::SaveToFile(const fs::path& fname, int32_t cheight, int32_t pixels, int32_t cwidth) {
  fs::path path = fname;
  if (!path.has_extension()) path += DefaultExtension(list_type_);
  if (list_type_ != list_type::kWordList && !main_list_) NotYet(path.string(), list_type_);
  if (batch.mode == 0) run_.progress().ProgressShortMessage(ResourceString(Res::OVSaving));

  TCheckSignature header;
  header.signature = kOrvelToolSignature;
  // The header stores the negated pixel value, and its version field holds `cheight`.
  header.field4 = -pixels;
  header.version = cheight;
  header.field12 = cwidth;
  header.name = ListSignatureText(list_type_);
  header.mark = list_file::kHolderMark;
  // The holder version is raised to at least the current one and never lowered, so an older data
  // set is saved in the current holder layout.
  holder_block_.OrvelHolderVersion = std::max(holder_block_.OrvelHolderVersion, list_file::kHolderVersion);

  // Written as it is made: a large list is never held whole as bytes.
  SaveFileAtomically(path, [&](ByteWriter& w) {
    header.ToBytes(w);
    // The header goes first, and then the same block sequence that `SaveToStream` writes when
    // called on its own.
    SaveToStream(w);
  });
  if (batch.mode == 0) run_.progress().ProgressShortMessage("");
  return path;
}

void T_WholeWordlistHolder::SaveToStream(ByteWriter& w) {
  // Only a word list can be saved without a main list.
  if (list_type_ != list_type::kWordList && !main_list_) NotYet("list", list_type_);
  // Statistics of a main list are left as they stand; only a word list's token totals are
  // recomputed before saving.
  if (!main_list_) RecomputeTokens();  // the overall sum of entries is saved as the list stands
  size_t saved = 0;
  // The entry count in the holder block comes from whichever list will be written: the main list,
  // the streamed list, or the word list. For the word list it is counted after marking, so entries
  // flagged not for saving are left out of it.
  if (main_list_) {
    saved = main_list_->MainListCount();
  } else if (streamed_) {
    saved = streamed_->Count();
  } else {
    fWLWords->MarkNotForSaving(save_no_clusters, save_no_phrase_frames);
    for (size_t i = 0; i < fWLWords->Count(); ++i) saved += fWLWords->Entry(i).not_for_saving ? 0 : 1;
  }
  // The count is capped at INT32_MAX, because the holder block holds an int32.
  holder_block_.main_list_count = static_cast<int32_t>(std::min<size_t>(saved, INT32_MAX));
  if (main_list_ && !main_list_->ParentFilename().empty()) holder_block_.parent_filename = main_list_->ParentFilename();
  // When a header is already in the writer, its last byte is set to `kHolderMark`. The reader
  // looks for that mark before reading a holder block. A stream written without a header is left
  // as it is.
  if (w.size() >= TCheckSignature::kSize) {
    const uint8_t mark[1] = {list_file::kHolderMark};
    w.PatchBytes(TCheckSignature::kSize - 1, mark);
  }
  // The block order must match `ReadWholeFromStream`: holder block, word-list settings, notes,
  // text settings, the list, statistics, then for a word list the key words, their settings and
  // the colours.
  holder_block_.Write(w);
  const auto ws = WordlistSettings_.ToBytes();
  w.PutBytes(ws);
  SaveNotesBlock(w, notes_);
  auto ts = ftextsettings.ToBytes();
  ts[2] = 1;  // marked as saved
  w.PutBytes(ts);
  if (main_list_) {
    main_list_->SaveToStream(w);
  } else if (streamed_) {
    // The list version is raised to at least 11 and never lowered, whichever word list is written.
    streamed_->Shape().version = std::max(streamed_->Shape().version, 11);
    streamed_->SaveToStream(w);
  } else {
    fWLWords->version = std::max(fWLWords->version, 11);
    fWLWords->SaveToStream(w);
  }
  // A main list without statistics ends the data after its own block.
  if (main_list_ && !main_list_->HasStatisticsBlock()) return;  // the list's block alone
  // A reader gives records without a basis the current one; giving it now keeps the bytes of a
  // list saved again after reading the same.
  if (fStats->Overall().sttr_basis == 0) fStats->Overall().sttr_basis = WordlistSettings_.sttr_basis;
  for (size_t i = 0; i < fStats->Count(); ++i) {
    auto& rec = fStats->Entry(i).Data();
    if (rec.sttr_basis == 0) rec.sttr_basis = WordlistSettings_.sttr_basis;
  }
  SaveStatsBlock(w, *fStats);
  // Only a word-list data set goes on to the key-words and colour blocks.
  if (main_list_) return;  // a list of another kind ends with the statistics
  // A real key-words list writes its own settings. Without one, the empty block is followed by the
  // settings bytes kept from reading, so a file read and saved again keeps those bytes.
  if (fKeyWords) {
    fKeyWords->SaveToStream(w, WordlistSettings_.sttr_basis);
    w.PutBytes(fKeyWords->SettingsForSaving().ToBytes());
  } else {
    SaveKeywordsBlock(w);
    w.PutBytes(keywords_settings_);
  }
  // Each colour is one uint32, `kColoursSize` bytes in all as the reader expects.
  for (uint32_t c : colours_) w.Put<uint32_t>(c);
}

// The whole file is read into memory and the run's cancel flag is attached, so a stop request can
// end the read. On any failure the progress line is cleared and the settings are logged before the
// error is passed on. The file name is stored only after success, so a failed read leaves it
// empty.
bool T_WholeWordlistHolder::ReadWholeFromFile(const fs::path& fname) {
  opened_filename_.clear();
  const std::vector<uint8_t> bytes = ReadWholeFile(fname);
  ByteReader r(bytes, fname.string() + " (file header)");
  r.SetStop(&run_.cancel());
  bool all = false;
  try {
    all = ReadWholeFromStream(r);
  } catch (...) {
    run_.progress().ProgressShortMessage("");
    WriteSettingsToLog(false, "ReadWholeFromStream");
    throw;
  }
  opened_filename_ = fname;
  return all;
}

bool T_WholeWordlistHolder::ReadWholeFromStream(ByteReader& r) {
  std::string file = r.what();
  // The reader's label loses any trailing " (...)" part, so "a.lst (file header)" becomes "a.lst".
  // Each block then names itself, as in "a.lst (notes)".
  if (auto p = file.rfind(" ("); p != std::string::npos) file.resize(p);
  auto block = [&](const char* name) { r.SetWhat(file + " (" + name + ")"); };

  block("file header");
  // The length is checked before the header is parsed, so a short file gets this message instead
  // of an end-of-data error.
  if (r.left() < TCheckSignature::kSize) {
    throw FileError(r.what(), fmt::format("not a list file: {} bytes, shorter than the 57-byte header", r.left()));
  }
  const TCheckSignature header = TCheckSignature::FromBytes(r);
  if (header.signature != kOrvelToolSignature) {
    throw FileError(r.what(), fmt::format("not a list file of this tool (signature 0x{:08X})",
                                          static_cast<uint32_t>(header.signature)));
  }
  const auto type = DiskFileType(header);
  if (!type) throw FileError(r.what(), "unknown list signature \"" + header.name + "\"");
  if (*type == 25) throw FileError(r.what(), "list type 25 cannot be opened as a list");
  // A type other than a word list is read only when the holder already has a main list of that
  // same type.
  const bool other_main = main_list_ && main_list_->ListType() == *type;
  if (*type == list_type::kConsistency && !other_main) {
    throw FileError(file, "is a detailed consistency list, which this command does not read (orvel show and "
                          "orvel export do)");
  }
  if (*type != list_type::kWordList && !other_main) NotYet(file, *type);

  // The holder block is present only when the header carries the mark that `SaveToStream` puts
  // there.
  if (header.mark == list_file::kHolderMark) {
    block("holder block");
    holder_block_ = VUrizeVuvezeExtraStuff::Read(r);
  }
  block("word-list settings");
  WordlistSettings_ = TWordlist_settings_rec::FromBytes(r.GetBytes(TWordlist_settings_rec::kSize), r.what());
  block("notes");
  notes_ = ReadNotesBlock(r);
  block("text settings");
  ftextsettings = TTextsett_rec32::FromBytes(r.GetBytes(TTextsett_rec32::kSize), r.what());
  run_.progress().ProgressShortMessage(ToUtf8(ftextsettings.language_name));

  // The main-list path empties the word list and reads the list's own block. It reads statistics
  // only when the list has them and clears them otherwise. It always reports every field as read.
  if (other_main) {
    fWLWords->SetLanguage(ftextsettings.lcid, WordlistSettings_.case_sensitive);
    fWLWords->Clear();
    block(ListTypeName(*type).c_str());
    main_list_->ReadFromStream(r);
    list_type_ = *type;
    if (main_list_->HasStatisticsBlock()) {
      block("statistics");
      ReadStatsBlock(r, *fStats, WordlistSettings_.sttr_basis);
    } else {
      fStats->Clear();
    }
    run_.progress().ProgressShortMessage("");
    WriteSettingsToLog(true, "ReadWholeFromStream");
    return true;
  }
  block("word list");
  fWLWords->SetLanguage(ftextsettings.lcid, WordlistSettings_.case_sensitive);
  const bool all_fields = fWLWords->ReadFromStream(r);
  fWLWords->settings = WordlistSettings_;
  fWLWords->max_texts = ftextsettings.max_texts;
  // A list with affixes whose tag treatment is 0 is given treatment 1.
  if (fWLWords->has_affixes && ftextsettings.tag_treatment == 0) ftextsettings.tag_treatment = 1;
  list_type_ = list_type::kWordList;
  // Reading a word list drops any main list, so a later save writes a word list.
  main_list_.reset();

  block("statistics");
  ReadStatsBlock(r, *fStats, WordlistSettings_.sttr_basis);
  // The text total is set from the number of statistics records.
  fWLWords->SetTextTotal(static_cast<int32_t>(fStats->Count()));
  RecomputeTokens();
  // Only version 1 and later lists carry the key-words, key-words settings and colour blocks. A
  // version 0 file ends after its statistics.
  if (fWLWords->version >= 1) {
    block("key-words list");
    auto kw = std::make_unique<TKeyWordList>(ftextsettings.lcid);
    kw->ReadFromStream(r, WordlistSettings_.sttr_basis);
    block("key-words settings");
    auto ks = r.GetBytes(list_file::kKeywordsSettingsSize);
    // The raw settings bytes are kept whether or not a key-words list is kept.
    // `SaveKeywordsBlock`'s caller writes them back unchanged.
    std::copy(ks.begin(), ks.end(), keywords_settings_.begin());
    // A list with no key words was never made: keep the record as read, bytes and all.
    fKeyWords.reset();
    if (kw->Count() > 0) {
      kw->TakeSavedSettings(TKWSettingsRec::FromBytes(ks, r.what()));
      fKeyWords = std::move(kw);
    }
    block("colours");
    // The colour block length is checked whole before any colour is read.
    r.Need(list_file::kColoursSize);
    for (auto& c : colours_) c = r.Get<uint32_t>();
  }
  run_.progress().ProgressShortMessage("");
  WriteSettingsToLog(true, "ReadWholeFromStream");
  return all_fields;
}

// Fills a `StandardNotesInfo` from the holder's text counts, its tag handler and the store's
// settings. It then starts the notes, adds the notes on used lists, and appends each word-list
// settings line indented by one tab.
void T_WholeWordlistHolder::WriteStandardNotes(int32_t batch_number, const std::string& procedure,
                                               const std::string& based_on) {
  StandardNotesInfo info;
  info.list_type_name = ListTypeName(list_type_);
  info.batch_mode = batch.mode != 0;
  info.batch_number = batch_number;
  info.message = based_on;
  info.procedure = procedure;
  info.total_files = static_cast<int64_t>(fStats->Count());
  info.text = &ftextsettings;
  info.invalid_utf8_replaced = invalid_utf8_replaced_;
  info.texts_with_invalid_utf8 = texts_with_invalid_utf8_;
  // How the texts were read and their mark-up handled.
  info.files_by_format = text_counts_.by_format;
  info.converted_to_unicode = text_counts_.converted;
  info.html_texts = text_counts_.html;
  info.zipped_texts = text_counts_.zipped;
  info.temp_copies = text_counts_.temp_copies;
  info.code_pages = text_counts_.code_pages;
  const StoreValues& v = store_.values();
  info.end_of_header_marker = v.end_of_doc_header;
  // Only the header cuts made during this run are counted: the store's total minus the count taken
  // before it started.
  info.header_cuts = store_.TimesEndOfTextHeaderCut() - text_counts_.header_cuts_before;
  info.ignore_tags_span = v.ignore_tags_span;
  // A tag list is named in the notes only when it is wanted (a value above 0) and has a file name,
  // and its count is the number of items loaded.
  if (tag_handler_) {
    if (v.tags_wanted > 0 && !v.tags_keep_file.empty()) {
      info.tag_lists.push_back({"kept", v.tags_keep_file, static_cast<int64_t>(tag_handler_->items.size())});
    }
    if (v.tags_exclude_wanted > 0 && !v.tags_exclude_file.empty()) {
      info.tag_lists.push_back(
          {"excluded", v.tags_exclude_file, static_cast<int64_t>(tag_handler_->FExcludeTagList.Count())});
    }
    if (v.tags_translate_wanted > 0 && !v.tags_translate_file.empty()) {
      info.tag_lists.push_back(
          {"translated", v.tags_translate_file, static_cast<int64_t>(tag_handler_->FTranslateTagList.Count())});
    }
    info.parts_kept = tag_handler_->fparts_of_text_counts.keep_count;
    info.parts_cut = tag_handler_->fparts_of_text_counts.cut_count;
  }
  if (v.select_within) {
    info.selecting_within = true;
    // Contexts are stored as on/off pairs at 2p and 2p+1. A pair missing either marker is skipped.
    // Type 2 is reported as "cutting"; every other type is reported as "keeping".
    for (size_t p = 0; p < v.select_within_types.size(); ++p) {
      const std::u16string& on = v.text_select_within_contexts[2 * p];
      const std::u16string& off = v.text_select_within_contexts[2 * p + 1];
      if (on.empty() || off.empty()) continue;
      info.contexts.push_back(fmt::format("{} {} ... {}", v.select_within_types[p] == 2 ? "cutting" : "keeping",
                                          ReadableMarker(on), ReadableMarker(off)));
    }
  }
  StartStandardNotes(notes_, info);
  AddUsedListsNotes();
  // Every settings line one level in, like the lines above.
  for (const std::string& line : fWLWords->DetailsOfCurrentSettings()) notes_.push_back("\t" + line);
}

// Saves the current list into the batch subfolder chosen from `n`, `out_of` and the
// files-per-folder setting, creating the folder if needed. The name comes from `name_pattern` when
// given, else from the source's stem. Names already saved in that folder are passed to
// `UniqueFileName` as taken. Each saved path is remembered for zipping.
fs::path T_WholeWordlistHolder::BatchSaveToTempDir(const fs::path& source, size_t n, size_t out_of,
                                                   const std::u16string& name_pattern) {
  const fs::path folder = BatchResultFolder(batch_folder_, n, out_of, batch.files_per_folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw FileError(folder.string(), "cannot create the batch folder: " + ec.message());
  std::string stem = source.stem().string();
  if (!name_pattern.empty()) stem = ToUtf8(name_pattern);
  std::set<std::string> taken;
  for (const auto& p : batch_saved_) {
    if (p.parent_path() == folder) taken.insert(p.filename().string());
  }
  const fs::path target = UniqueFileName(folder, stem, DefaultExtension(list_type_), taken);
  const fs::path saved = SaveToFile(target);
  batch_saved_.push_back(saved);
  return saved;
}

// Zips the files saved so far, or only the listed ones, that have `extension` and still exist.
// They are split into archives of at most files-per-archive files under the batch root. The return
// value is the sum of files each archive reports as added.
size_t T_WholeWordlistHolder::BatchZipFromTempDir(const std::string& extension, const std::string& zip_name,
                                                  const std::vector<fs::path>& only) {
  std::vector<fs::path> files;
  for (const auto& p : only.empty() ? batch_saved_ : only) {
    if (p.extension() == extension && fs::exists(p)) files.push_back(p);
  }
  const fs::path archive = batch.BatchRootFolder / zip_name;
  size_t added = 0;
  for (const TBatchArchive& part : BatchArchives(archive, files, batch.files_per_archive)) {
    run_.progress().ProgressShortMessage(
        fmt::format("zipping {} files into {}", part.files.size(), part.archive.string()));
    added += ZipBatchResults(run_, part.archive, part.files, std::string(kBatchZipComment) + extension, true);
  }
  // Leave no empty subfolders behind in the private folder.
  for (const auto& f : files) {
    std::error_code ec;
    // The walk goes upward from each file's folder, removing folders while they are empty. It
    // stops at the first one that is not empty, on any error, at the private batch folder itself,
    // or at the root.
    for (fs::path d = f.parent_path(); d != batch_folder_ && d.has_relative_path(); d = d.parent_path()) {
      if (!fs::is_empty(d, ec) || ec || !fs::remove(d, ec)) break;
    }
  }
  return added;
}

}  // namespace orvel
