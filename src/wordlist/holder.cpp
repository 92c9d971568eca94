#include "wordlist/holder.h"

#include "wordlist/dispersion.h"

#include <algorithm>
#include <chrono>

#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/parallel.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "wordlist/counting_pipeline.h"
#include "wordlist/wordlist_buffer_processor.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

T_WholeWordlistHolder::T_WholeWordlistHolder(SettingsStore& store, RunContext* run)
    : store_(store),
      own_run_(run == nullptr ? std::make_unique<RunContext>() : nullptr),
      run_(run == nullptr ? *own_run_ : *run),
      ftextsettings(store.GetTextSettings()),
      WordlistSettings_(store.GetWordlistSettings()),
      fStats(std::make_unique<TOVStatsList>()),
      fWLWords(std::make_unique<TOVWordList>(list_kind::kWordList, ftextsettings.lcid,
                                             WordlistSettings_.case_sensitive)),
      buffer_holder_(store, run_) {
  fWLWords->SetRun(&run_);
}

T_WholeWordlistHolder::~T_WholeWordlistHolder() = default;

void T_WholeWordlistHolder::SetMainList(std::unique_ptr<THolderMainList> list) {
  main_list_ = std::move(list);
  list_type_ = main_list_ ? main_list_->ListType() : list_kind::kWordList;
}

void T_WholeWordlistHolder::SetTextLanguage(uint32_t lcid) {
  const LanguageInfo info = LanguageForLcid(lcid);
  ftextsettings.lcid = lcid;
  constexpr size_t kNameUnits = 50;  // the stored field keeps one unit for its terminator
  ftextsettings.language_name = info.name.substr(0, kNameUnits);
  ftextsettings.ansi_codepage = info.ansi_codepage;
  fWLWords->SetLanguage(lcid, WordlistSettings_.case_sensitive);
}

void T_WholeWordlistHolder::UpdateSettingsFromTextbuf(int tag) {
  ftextsettings = store_.GetTextSettings();
  if (tag == kSettingsChangedTag) WordlistSettings_ = store_.GetWordlistSettings();
  buffer_holder_.text = ftextsettings;
  buffer_holder_.wordlist = WordlistSettings_;
}

void T_WholeWordlistHolder::MakeWordlist(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted,
                                         uint8_t type_of_list) {
  const auto started = Clock::now();
  ResetRunState(converted);
  const std::vector<int64_t> byte_divisions =
      chosen.ComputedByteDivisions(std::max<int32_t>(1, store_.GetWordListDispersionDivisions()));
  run_.progress().ClearBarsOnly();
  duds_.clear();

  const size_t n = chosen.FileCount();
  failure_message_ = RunRequestProblem(n, batch_mode, type_of_list);
  bool ok = failure_message_.empty();
  if (ok) ok = CountAllTexts(chosen, batch_mode, converted, type_of_list, byte_divisions, started);
  ReportRunEnd(ok, batch_mode, type_of_list, n, started);
  if (!ok) throw Error(failure_message_);
}

// Each run starts from clean counters and freshly read settings.
void T_WholeWordlistHolder::ResetRunState(int32_t& converted) {
  failure_message_.clear();
  error_filename_.clear();
  timings_ = {};
  overall_file_bytes_done_ = 0;
  invalid_utf8_replaced_ = texts_with_invalid_utf8_ = 0;
  converted = 0;
  UpdateSettingsFromTextbuf(kSettingsChangedTag);
}

// A request that cannot be run is refused before anything is cleared or read.
std::string T_WholeWordlistHolder::RunRequestProblem(size_t text_count, int batch_mode, uint8_t type_of_list) const {
  if (batch_mode < 0 || batch_mode > 3) return fmt::format("batch mode {} does not exist (0 to 3)", batch_mode);
  if (batch_mode != 0 && type_of_list != list_kind::kWordList) return "batch modes make word lists only";
  if (batch_mode != 0 && batch.BatchRootFolder.empty()) return "a batch run needs a folder for its results";
  if (index_builder_ != nullptr && batch_mode != 0) {
    return "an index is made in one run over all texts, not in batch mode";
  }
  if (type_of_list == list_kind::kIndex && (index_builder_ == nullptr || !index_builder_->ReadyToStartComputing())) {
    return "the index builder is not ready";
  }
  if (text_count == 0) return "no texts were chosen";
  return {};
}

// Sets up the trees and their counting lanes, counts every text and finishes the list(s).
bool T_WholeWordlistHolder::CountAllTexts(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted,
                                          uint8_t type_of_list, const std::vector<int64_t>& byte_divisions,
                                          std::chrono::steady_clock::time_point started) {
  ClearListsForRun(type_of_list);
  WordlistTreeConfig config = TreeConfigForRun(chosen, batch_mode, type_of_list, byte_divisions);
  // Texts are counted on threads beside the reading, each thread into its own tree; the trees
  // are merged at the end and the texts' statistics taken in text order, so the list is the
  // one a single tree gives. Texts are shared out only where no text's counting depends on
  // an earlier one's: one pooled list, UTF-16 from the start, tags not made a condition.
  const unsigned threads = CountingThreads();
  // An index takes its tokens from one tree, text after text.
  const bool texts_apart = threads > 1 && batch_mode == 0 && chosen.FileCount() > 1 && config.start_in_utf16 &&
                           ftextsettings.tag_treatment != 3 && index_builder_ == nullptr;
  // Each tree meets its share of the texts: its table starts at the size of that share, not of
  // the whole run (a tree that meets more types grows its table as it goes).
  if (texts_apart) config.expected_bytes /= threads;
  // A filter library that cannot be loaded stops the run here, before any text is read.
  TWordlistTree tree(config, fStats->Overall());
  // Kept tags, excluded and translated tags, select-within contexts and entities for this run.
  tag_handler_->RefreshTagSettings(store_, &run_);
  auto tag_text = [h = tag_handler_.get()](uint16_t n) {
    return n == 0 ? std::u16string() : h->TagToDisplay(n - 1u, h->replace_tags_with_descriptions);
  };
  tree.SetTagTextProvider(tag_text);
  if (index_builder_ != nullptr) {
    // Runs on the counting thread, in text order, like the counting itself.
    tree.SetTokenSink([b = index_builder_, &tree](const TreeToken& t) { b->HandleToken(t, tree.Clearables().file_number); },
                      type_of_list != list_kind::kIndex);
  }
  const bool requiring_precomposed = LanguageHasCombiningCharacters(ftextsettings.lcid);
  std::vector<std::unique_ptr<TWordlistTree>> more_trees;
  if (texts_apart) {
    WordlistTreeConfig more = config;
    more.filter_library.clear();  // the filter runs on the merged tree only
    for (unsigned t = 1; t < threads; ++t) {
      more_trees.push_back(std::make_unique<TWordlistTree>(more));
      more_trees.back()->SetTagTextProvider(tag_text);
    }
  }
  // Declared after the trees so that they stop before the trees go.
  std::vector<std::unique_ptr<CountingPipeline>> pipelines;
  for (size_t t = 0; t <= more_trees.size(); ++t) pipelines.push_back(std::make_unique<CountingPipeline>(threads > 0));
  lanes_.clear();
  lanes_.push_back({&tree, pipelines[0].get()});
  for (size_t t = 0; t < more_trees.size(); ++t) lanes_.push_back({more_trees[t].get(), pipelines[t + 1].get()});
  next_lane_ = 0;
  struct LanesReset {
    std::vector<CountingLane>& lanes;
    ~LanesReset() { lanes.clear(); }
  } reset{lanes_};
  ResetCountingState();
  PrepareBatchFolder(batch_mode);

  bool ok = CountEachText(chosen, tree, batch_mode, converted, type_of_list, requiring_precomposed);
  ok = FinishReading(chosen, tree, batch_mode, type_of_list, started, ok);
  return ok;
}

// The lists, statistics and tag handler of the last run go; this run's list type and settings come in.
void T_WholeWordlistHolder::ClearListsForRun(uint8_t type_of_list) {
  list_type_ = type_of_list;
  run_.progress().ProgressShortMessage(ListTypeName(type_of_list));
  buffer_holder_.filechanges.Clear();
  buffer_holder_.unicode_mode = false;
  buffer_holder_.text = ftextsettings;
  buffer_holder_.wordlist = WordlistSettings_;
  tag_handler_ = std::make_unique<TTextTagHandler>(ftextsettings);
  fStats->Clear();
  fStats->SetSTTRBasis(WordlistSettings_.sttr_basis);
  fWLWords->Clear();
  fWLWords->SetLanguage(ftextsettings.lcid, WordlistSettings_.case_sensitive);
  WordlistCounts_ = 0;
  text_counts_ = {};
  text_counts_.header_cuts_before = store_.TimesEndOfTextHeaderCut();
}

// What each counting tree of the run needs to know, taken once from the settings.
WordlistTreeConfig T_WholeWordlistHolder::TreeConfigForRun(TSharedChosenFilesClass& chosen, int batch_mode,
                                                           uint8_t type_of_list,
                                                           const std::vector<int64_t>& byte_divisions) {
  WordlistTreeConfig config;
  config.stop = &run_.cancel();
  config.text = ftextsettings;
  config.wordlist = WordlistSettings_;
  config.byte_divisions = byte_divisions;
  config.filter_library = store_.values().filter_library;
  config.exact_word_length = store_.values().exact_word_length;
  config.start_in_utf16 = ftextsettings.process_as_unicode;
  // Each word's count in each text, for the dispersion over texts (one list per text has none).
  config.text_counts = store_.GetTextDispersion() && batch_mode == 0 && type_of_list == list_kind::kWordList;
  // An index run counts nothing in the tree: its tables need no room up front.
  config.expected_bytes = batch_mode == 0 && type_of_list != list_kind::kIndex ? chosen.TotalBytes() : 0;
  return config;
}

// The texts posted, published and counted so far belong to the last run.
void T_WholeWordlistHolder::ResetCountingState() {
  text_details_.clear();
  counted_.clear();
  published_ = 0;
  bytes_posted_ = 0;
  running_words_ = 0;
  run_overall_ = fStats->Overall();
  run_overall_.sttr_basis = WordlistSettings_.sttr_basis;
}

// A batch run needs its folder before the first text's list is saved.
void T_WholeWordlistHolder::PrepareBatchFolder(int batch_mode) {
  batch.mode = batch_mode;
  batch_saved_.clear();
  if (batch_mode == 0) return;
  if (batch.ZipShortFilename.empty()) batch.ZipShortFilename = ZipNameForFolder(batch.BatchRootFolder);
  // Zipped results wait in a private folder; others go straight to the batch folder.
  batch_folder_ = batch.zip_results ? TempFolder() / "batch" : batch.BatchRootFolder;
  std::error_code ec;
  if (batch.zip_results) fs::remove_all(batch_folder_, ec);
  fs::create_directories(batch.BatchRootFolder, ec);
  if (!ec) fs::create_directories(batch_folder_, ec);
  if (ec) throw FileError(batch_folder_.string(), "cannot create the batch folder: " + ec.message());
}

// Reads the texts in order; in a batch run each text's or folder's list is finished and saved as
// soon as its last text is counted. False when a batch list could not be saved.
bool T_WholeWordlistHolder::CountEachText(TSharedChosenFilesClass& chosen, TWordlistTree& tree, int batch_mode,
                                          int32_t& converted, uint8_t type_of_list, bool requiring_precomposed) {
  bool ok = true;
  const size_t n = chosen.FileCount();
  std::vector<fs::path> folder_results;  // results of the current folder (modes 2 and 3)
  // The overall percent goes by bytes: a big text among small ones takes its share of the time.
  const int64_t total_bytes = chosen.TotalBytes();
  int64_t bytes_before = 0;
  for (size_t i = 0; i < n; bytes_before += chosen.File(i).size, ++i) {
    if (run_.PanicState() != 0) continue;
    buffer_holder_.filechanges.Clear();
    run_.progress().StartItem(bytes_before, chosen.File(i).size, total_bytes);
    if (i % 64 == 63) run_.progress().Memory();
    const TChosenFileDetailsFullRec details = chosen.GetFullFileDetails(i);
    const bool finishing = batch_mode == 1 || batch_mode == 2 || (batch_mode == 3 && details.finishing_a_folder);
    if (batch_mode == 1 || batch_mode == 2 || (batch_mode == 3 && details.starting_a_folder)) {
      StartBatchUnit(tree, details, batch_mode, folder_results);
    }
    MadeOneFileWordlist(chosen, i, NextLane(), requiring_precomposed, converted, type_of_list);
    PublishCountedTexts();
    // Stopped at once: the list of this text or folder is neither finished nor saved.
    if (!finishing || !ok || run_.PanicState() > 2) continue;
    if (!SaveBatchUnit(tree, details, i, n, batch_mode, type_of_list, folder_results)) ok = false;
  }
  return ok;
}

// A batch list of one text or one folder counts from zero.
void T_WholeWordlistHolder::StartBatchUnit(TWordlistTree& tree, const TChosenFileDetailsFullRec& details,
                                           int batch_mode, std::vector<fs::path>& folder_results) {
  if (batch_mode > 1 && details.starting_a_folder) {
    if (batch_mode == 3) fStats->ClearFolders();
    folder_results.clear();
    batch.ZipShortFilename = ZipNameForFolder(details.folder);
  }
  tree.ZeroOverall();
  run_overall_ = TOne_text_stats_rec{};
  run_overall_.sttr_basis = WordlistSettings_.sttr_basis;
  tree.SetWordlistCounts(0);
  invalid_utf8_replaced_ = texts_with_invalid_utf8_ = 0;
  WordlistCounts_ = 0;
  type_counts_[0] = type_counts_[1] = 0;
}

// Finishes the batch list of a text or folder, saves it (zipping a finished folder) and clears the
// lists for the next one. False, with the failure kept, when it could not be saved.
bool T_WholeWordlistHolder::SaveBatchUnit(TWordlistTree& tree, const TChosenFileDetailsFullRec& details, size_t i,
                                          size_t n, int batch_mode, uint8_t type_of_list,
                                          std::vector<fs::path>& folder_results) {
  FinishTheList(tree, type_of_list);
  tree.Clear();
  WriteStandardNotes(static_cast<int32_t>(i + 1), ResF(Res::OVXList, ResourceString(Res::OVWord)),
                     ResF(Res::OVBasedOnNmanyFiles, n));
  bool saved = true;
  try {
    // Named after the text itself, whether it is a file or a zip entry (at any depth).
    const fs::path source = fs::path(ToUtf8(details.rec.name)).filename();
    const std::u16string pattern = batch_mode == 3
        ? FromUtf8(ResF(Res::OVTheseFiles, fs::path(details.folder).filename().string()))
        : std::u16string{};
    const fs::path saved_name = BatchSaveToTempDir(source, i, n, pattern);
    if (batch.keep_file_dates && batch_mode != 3 && !FileDateSet(saved_name, details.rec.file_date)) {
      run_.Report(saved_name.string() + ": could not keep the text's date: " + ErrnoText(errno));
    }
    folder_results.push_back(saved_name);
    if (batch.zip_results && batch_mode > 1 && details.finishing_a_folder) {
      BatchZipFromTempDir(DefaultExtension(type_of_list), batch.ZipShortFilename, folder_results);
      folder_results.clear();
    }
  } catch (const Error& e) {
    failure_message_ = e.what();
    saved = false;
  }
  fWLWords->Clear();
  fStats->Clear();
  fStats->SetSTTRBasis(WordlistSettings_.sttr_basis);
  return saved;
}

// After the last text: the lanes finish, the reading's memory goes back, the chosen set learns
// what each text held, and the pooled list is made (or the one-list-per-text results zipped).
bool T_WholeWordlistHolder::FinishReading(TSharedChosenFilesClass& chosen, TWordlistTree& tree, int batch_mode,
                                          uint8_t type_of_list, std::chrono::steady_clock::time_point started,
                                          bool ok) {
  DrainLanes();
  // The chunk buffers go back to the heap, where building and sorting the list reuses their
  // pages instead of faulting in fresh ones.
  buffer_holder_.chunk_pool->Release();
  std::vector<uint8_t>().swap(buffer_holder_.file_bytes);
  run_.progress().RunningWords(static_cast<int32_t>(std::min<int64_t>(running_words_.load(), INT32_MAX)));
  for (const auto& d : text_details_) chosen.AdjustDetailsOf(d.index, d.changes, d.words);
  text_details_.clear();
  timings_.reading = SecondsSince(started);
  if (batch_mode == 0) {
    FinishTheList(tree, type_of_list);
  } else if (batch_mode == 1 && batch.zip_results && ok) {
    try {
      BatchZipFromTempDir(DefaultExtension(type_of_list), batch.ZipShortFilename);
    } catch (const Error& e) {
      failure_message_ = e.what();
      ok = false;
    }
  }
  return ok;
}

// The log, the progress display and the notes say how the run ended.
void T_WholeWordlistHolder::ReportRunEnd(bool ok, int batch_mode, uint8_t type_of_list, size_t n,
                                         std::chrono::steady_clock::time_point started) {
  WriteFirstWordsToLog();
  if (!ok) {
    const std::string msg = ResF(Res::OVProblemMakingX, ListTypeName(type_of_list),
                                 error_filename_.empty() ? failure_message_ : error_filename_);
    if (failure_message_.empty()) failure_message_ = msg;
    run_.progress().ShowError(msg);
  } else {
    run_.progress().ProgressShortMessage(ResourceString(Res::OVDone));
    if (batch_mode == 0) AddRunNotes(n - std::min(n, duds_.size()));
  }
  timings_.total = SecondsSince(started);
  WriteSettingsToLog(ok, "MakeWordlist");
}

bool T_WholeWordlistHolder::MadeOneFileWordlist(TSharedChosenFilesClass& chosen, size_t i, CountingLane& lane,
                                                bool requiring_precomposed, int32_t& converted,
                                                uint8_t type_of_list) {
  const int32_t file_number = static_cast<int32_t>(i + 1);
  StartOneText(lane, file_number);
  const TChosenFileDetailsFullRec details = chosen.GetFullFileDetails(i);

  TBufferProcessorArgs args;
  args.FullFilename = chosen.FullFilename(i);
  args.Zipnum = details.rec.zip_entry;
  args.ListType = type_of_list;
  args.LanguageWithSpecialCharacters = requiring_precomposed;
  args.IsFirstFile = i == 0;
  args.FileDate = details.rec.file_date;
  args.TextualDateAndTime = details.rec.textual_date;
  args.JumpList = details.rec.jumps.empty() ? nullptr : &details.rec.jumps;
  error_filename_ = args.FullFilename;

  TWordlistBufferProcessor processor(buffer_holder_, *tag_handler_, args, *lane.tree, lane.pipeline);
  processor.SetIndexing(index_builder_ != nullptr);
  TReadResult result = TReadResult::stopped;
  std::string cause;  // why the text could not be read: the file and the cause
  try {
    for (int attempt = 0;; ++attempt) {
      processor.SetupTheBuffer();
      result = processor.ReadAndProcess(file_number);
      if (result != TReadResult::convert_first) break;
      if (attempt > 0) throw FileError(processor.FullFilename(), "asked for conversion to UTF-16 again");
      // The text must be converted to UTF-16 on disk first; a failed conversion is read as it is.
      if (processor.HandleDelayedMidStreamFileConversion()) {
        ++converted;
        ++text_counts_.converted;  // converted on disk
      }
    }
  } catch (const FileError& e) {
    cause = e.what();
  }

  if (result == TReadResult::done && cause.empty()) {
    if (const int32_t bad = buffer_holder_.filechanges.invalid_utf8_replaced; bad > 0) {
      invalid_utf8_replaced_ += bad;
      ++texts_with_invalid_utf8_;
    }
    CountTextRead(buffer_holder_.filechanges, details.rec.zip_entry > 0);
    if (buffer_holder_.filechanges.detected_format == TOVFileFormat::codepage8)
      AddCodePageUse(text_counts_.code_pages, buffer_holder_.codepage_choice);
    if (details.rec.zip_entry > 0) buffer_holder_.filechanges.text_format = TOVFileFormat::zipped;
    EndOneText(lane, details, file_number, i, buffer_holder_.filechanges, processor.TakeSectionStarts());
    error_filename_.clear();
    return true;
  }
  if (!cause.empty()) run_.Report(cause);
  duds_.push_back({processor.FullFilename(), cause});
  if (OnDudFile) OnDudFile(processor.FullFilename());
  return false;
}

T_WholeWordlistHolder::CountingLane& T_WholeWordlistHolder::NextLane() {
  // Any lane gives the same list; the one with the fewest chunks waiting keeps both cores busy.
  size_t best = next_lane_ % lanes_.size();
  size_t least = lanes_[best].pipeline->Backlog();
  for (size_t k = 1; k < lanes_.size() && least > 0; ++k) {
    const size_t t = (next_lane_ + k) % lanes_.size();
    const size_t backlog = lanes_[t].pipeline->Backlog();
    if (backlog < least) {
      best = t;
      least = backlog;
    }
  }
  next_lane_ = best + 1;
  return lanes_[best];
}

void T_WholeWordlistHolder::CountTextRead(const T1ChosenFileAlteredFields& changes, bool zipped) {
  TOVFileFormat format = changes.detected_format != TOVFileFormat::unknown ? changes.detected_format
                                                                           : changes.text_format;
  const auto code = static_cast<size_t>(format);
  if (code < text_counts_.by_format.size()) ++text_counts_.by_format[code];
  if (changes.has_html_entities) ++text_counts_.html;
  if (zipped || changes.zipped) ++text_counts_.zipped;
  if (changes.copied_to_temp) ++text_counts_.temp_copies;
}

void T_WholeWordlistHolder::StartOneText(CountingLane& lane, int32_t file_number) {
  // The text's byte positions follow the bytes of every earlier text, whichever lane counted them.
  TWordlistTree* tree = lane.tree;
  const uint64_t before = bytes_posted_;
  lane.pipeline->PostStep([tree, file_number, before, b = index_builder_] {
    tree->StartOneText(file_number);
    tree->set_file_bytes_done(before);
    if (b != nullptr) b->SetRunningWordsAtFileStart(tree->WordlistCounts());
  });
}

void T_WholeWordlistHolder::EndOneText(CountingLane& lane, const TChosenFileDetailsFullRec& details,
                                       int32_t file_number, size_t chosen_index,
                                       const T1ChosenFileAlteredFields& changes, std::vector<TSectionStart> sections) {
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, changes.file_size));
  bytes_posted_ += size;
  overall_file_bytes_done_ += size;
  counted_.push_back(std::make_unique<CountedText>());
  CountedText* out = counted_.back().get();
  out->chosen_index = chosen_index;
  out->changes = changes;
  double julian = details.rec.textual_date;
  if (julian <= 0 && details.rec.file_date > 0) julian = DateTimeToJulian(details.rec.file_date);
  std::u16string name = details.rec.zip_entry > 0
                            ? FromUtf8(ZipFileFullFileName(details.folder, ToUtf8(details.rec.name)))
                            : FromUtf8((std::filesystem::path(details.folder) / ToUtf8(details.rec.name)).string());
  // Runs once the text's last chunk has been counted; the statistics are taken on this thread.
  TWordlistTree* tree = lane.tree;
  TIndexBuilderLink* b = index_builder_;
  const bool index_run = list_type_ == list_kind::kIndex;
  lane.pipeline->PostStep([tree, out, file_number, size, julian, name = std::move(name), b, index_run,
                           sections = std::move(sections)]() mutable {
    if (b != nullptr) b->EndOfText(file_number, std::move(sections));
    out->rec = tree->EndOneText(file_number, size, julian);
    if (index_run && b != nullptr) {
      out->rec.types = b->ThisFilesIndexEntries();
      tree->OverallStats().types = b->OverallIndexTypes();
    }
    out->rec.file_name = std::move(name);
    const auto adds = tree->TextOverallAdds();
    out->adds.assign(adds.begin(), adds.end());
    out->ready.store(true, std::memory_order_release);
  });
  run_.progress().RunningWords(static_cast<int32_t>(std::min<int64_t>(running_words_.load(), INT32_MAX)));
}

void T_WholeWordlistHolder::PublishCountedTexts() {
  for (; published_ < counted_.size(); ++published_) {
    CountedText& c = *counted_[published_];
    if (!c.ready.load(std::memory_order_acquire)) return;
    fStats->AddFormatted(c.rec);
    AddTextToOverall(run_overall_, c.rec, c.adds);
    fStats->SetOverall(run_overall_);
    running_words_ += c.rec.tokens_in_text;
    text_details_.push_back({c.chosen_index, c.changes,
                             static_cast<int32_t>(std::min<int64_t>(c.rec.tokens_in_text, INT32_MAX))});
    if (OnTextDone) OnTextDone(c.rec.text_number, fStats->Count());
    counted_[published_].reset();
  }
}

void T_WholeWordlistHolder::DrainLanes() {
  for (CountingLane& lane : lanes_) lane.pipeline->Drain();
  PublishCountedTexts();
}

void T_WholeWordlistHolder::FinishTheList(TWordlistTree& tree, uint8_t type_of_list) {
  DrainLanes();
  // The other lanes' types join this tree; their memory goes back before the list is built.
  for (CountingLane& lane : lanes_) {
    if (lane.tree == &tree) continue;
    tree.MergeFrom(*lane.tree);
    lane.tree->Clear();
  }
  WordlistCounts_ = tree.WordlistCounts();
  if (run_.PanicState() > 2) return;
  run_.progress().OverallPercent(100);
  run_overall_.types = tree.counter();
  fStats->SetOverall(run_overall_);
  fStats->ComputeTotalWordStats();
  if (type_of_list == list_kind::kIndex) {
    if (index_builder_ != nullptr) fStats->SetOverallEntries(index_builder_->OverallIndexTypes());
    return;
  }

  auto t = Clock::now();
  // The words go into the list as the tree hands them over, without a list of them in between.
  if (tree.TreeInUnicode()) fWLWords->SetUnicode();
  fWLWords->Reserve(fWLWords->Count() + static_cast<size_t>(tree.counter()));
  // A word kept with a tag keeps it as its prefix, with the tag's set, colour and number.
  static const std::vector<TStoredTagRec> kNoTags;
  const std::vector<TStoredTagRec>& tags = tag_handler_ ? tag_handler_->items : kNoTags;
  // The texts' running words, by text number, for the dispersion over texts.
  std::unique_ptr<TTextShares> shares;
  if (store_.GetTextDispersion() && fStats->Count() > 0) {
    std::vector<int64_t> words;
    for (size_t k = 0; k < fStats->Count(); ++k) {
      const auto& rec = fStats->Entry(k).Data();
      const auto at = static_cast<size_t>(std::max(1, rec.text_number)) - 1;
      if (words.size() <= at) words.resize(at + 1, 0);
      words[at] += rec.tokens_used;
    }
    shares = std::make_unique<TTextShares>(std::move(words));
    fWLWords->extra_columns = TextDispersionHeadings();
  }
  tree.Walk([&](TreeWordResult& r) {
    if (r.frequency > INT32_MAX) {
      throw Error(fmt::format("the frequency of a word ({}) does not fit a list entry", r.frequency));
    }
    const uint16_t tag = r.tag_number;
    fWLWords->AddRow(TWordListRow{std::move(r.word), static_cast<int32_t>(r.frequency), r.n_texts,
                                  static_cast<float>(r.dispersion)});
    if (shares) fWLWords->Entry(fWLWords->Count() - 1).SetExtra(TextDispersionValues(shares->Of(r.text_counts)));
    if (!r.prefix.empty()) {
      fWLWords->Entry(fWLWords->Count() - 1).SetPrefix(std::move(r.prefix));
      fWLWords->has_affixes = true;
    }
    if (tag != 0 && tag != 65535 && tag <= tags.size()) {  // 65535: tags not treated
      TWordlistEntry& e = fWLWords->Entry(fWLWords->Count() - 1);
      e.category = tag_handler_->TagToDisplay(tag - 1u, true);
      e.colour = tags[tag - 1u].foreground_colour;
      e.tag_number = tag;
    }
  });
  fWLWords->RecomputeTokens();
  timings_.walking = SecondsSince(t);

  const int64_t entries = static_cast<int64_t>(fWLWords->Count());
  fStats->SetOverallEntries(entries);
  type_counts_[0] = type_counts_[1] = entries;

  t = Clock::now();
  if (entries > 2048) {
    run_.progress().ProgressLongMessage(fmt::format("{}: {} ({})", ResourceString(Res::OVSort), "frequency",
                                               ToUtf8(ftextsettings.language_name)));
  }
  fWLWords->SetTextTotal(static_cast<int32_t>(fStats->Count()));
  fWLWords->settings = WordlistSettings_;
  fWLWords->max_texts = ftextsettings.max_texts;
  fWLWords->SetSortSettingsToDefault(true);
  fWLWords->DoASort();
  fWLWords->DoAnyFreqSorting();
  timings_.sorting = SecondsSince(t);
  RecomputeTokens();
  // Lemma, stop and match lists the settings name; the stop counts go to the statistics.
  CheckListsFromSettings(lemma_stage::kMakingAList);
}

void T_WholeWordlistHolder::WriteFirstWordsToLog() const {
  if (!LoggingOn()) return;
  const size_t n = std::min<size_t>(50, fWLWords->Count());
  AddToLogFile(ResF(Res::OVFirstNWords, n));
  std::string line;
  for (size_t i = 0; i < n; ++i) {
    line += ResF(Res::OVWordNIs, i + 1, ToUtf8(fWLWords->Entry(i).MainWordOnly())) + "; ";
    if ((i + 1) % 10 == 0 || i + 1 == n) {
      AddToLogFile(line);
      line.clear();
    }
  }
}

void T_WholeWordlistHolder::WriteSettingsToLog(bool result, std::string_view procedure) const {
  LogF("{}: {} success: {}", ResourceString(Res::OVSettings), procedure, result ? "True" : "False");
}

void T_WholeWordlistHolder::AddRunNotes(size_t based_on) {
  WriteStandardNotes(0, ListTypeName(list_type_), ResF(Res::OVBasedOnNmanyFiles, based_on));
  AddATimingNote(notes_, ListTypeName(list_type_), timings_.reading + timings_.walking);
  AddATimingNote(notes_, "sorting", timings_.sorting);
}

}  // namespace orvel
