#include "wordlist/holder.h"

#include <algorithm>
#include <chrono>

#include "ovm/notes.h"
#include "platform/locale.h"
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

T_WholeWordlistHolder::T_WholeWordlistHolder(SettingsStore& store)
    : store_(store),
      ftextsettings(store.GetTextSettings()),
      WordlistSettings_(store.GetWordlistSettings()),
      fStats(std::make_unique<TOVStatsList>()),
      fWLWords(std::make_unique<TOVWordList>(list_kind::kWordList, ftextsettings.lcid,
                                             WordlistSettings_.case_sensitive)),
      buffer_holder_(store) {}

T_WholeWordlistHolder::~T_WholeWordlistHolder() = default;

void T_WholeWordlistHolder::UpdateSettingsFromTextbuf(int tag) {
  ftextsettings = store_.GetTextSettings();
  if (tag == 233) WordlistSettings_ = store_.GetWordlistSettings();
  buffer_holder_.text = ftextsettings;
  buffer_holder_.wordlist = WordlistSettings_;
}

bool T_WholeWordlistHolder::MakeWordlist(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted,
                                         uint8_t type_of_list) {
  failure_message_.clear();
  error_filename_.clear();
  const auto started = Clock::now();
  timings_ = {};
  overall_file_bytes_done_ = 0;
  converted = 0;
  UpdateSettingsFromTextbuf(233);

  const std::vector<int64_t> byte_divisions =
      chosen.ComputedByteDivisions(std::max<int32_t>(1, store_.GetWordListDispersionDivisions()));

  Progress().ClearBarsOnly();
  duds_.clear();
  SetPanicState(0);

  bool ok = true;
  const size_t n = chosen.FileCount();
  if (batch_mode < 0 || batch_mode > 3) {
    failure_message_ = fmt::format("batch mode {} does not exist (0 to 3)", batch_mode);
    ok = false;
  } else if (batch_mode != 0 && type_of_list != list_kind::kWordList) {
    failure_message_ = "batch modes make word lists only";
    ok = false;
  } else if (batch_mode != 0 && batch.BatchRootFolder.empty()) {
    failure_message_ = "a batch run needs a folder for its results";
    ok = false;
  } else if (index_builder_ != nullptr && batch_mode != 0) {
    failure_message_ = "an index is made in one run over all texts, not in batch mode";
    ok = false;
  } else if (type_of_list == list_kind::kIndex && (index_builder_ == nullptr || !index_builder_->ReadyToStartComputing())) {
    failure_message_ = "the index builder is not ready";
    ok = false;
  } else if (n == 0) {
    failure_message_ = "no texts were chosen";
    ok = false;
  }

  if (ok) {
    list_type_ = type_of_list;
    Progress().ProgressShortMessage(ListTypeName(type_of_list));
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

    WordlistTreeConfig config;
    config.text = ftextsettings;
    config.wordlist = WordlistSettings_;
    config.byte_divisions = byte_divisions;
    config.filter_library = store_.values().filter_library;
    config.start_in_utf16 = ftextsettings.process_as_unicode;
    // An index run counts nothing in the tree: its tables need no room up front.
    config.expected_bytes = batch_mode == 0 && type_of_list != list_kind::kIndex ? chosen.TotalBytes() : 0;
    // A filter library that cannot be loaded stops the run here, before any text is read.
    TWordlistTree tree(config, fStats->Overall());
    // Kept tags, excluded and translated tags, select-within contexts and entities for this run.
    tag_handler_->RefreshTagSettings(store_);
    tree.SetTagTextProvider([h = tag_handler_.get()](uint16_t n) {
      return n == 0 ? std::u16string() : h->TagToDisplay(n - 1u, h->replace_tags_with_descriptions);
    });
    if (index_builder_ != nullptr) {
      // Runs on the counting thread, in text order, like the counting itself.
      tree.SetTokenSink([b = index_builder_, &tree](const TreeToken& t) { b->HandleToken(t, tree.Clearables().file_number); },
                        type_of_list != list_kind::kIndex);
    }
    const bool requiring_precomposed = LanguageHasCombiningCharacters(ftextsettings.lcid);
    // Counting runs beside the reading of the next chunks; declared after the tree so that it
    // stops before the tree goes.
    CountingPipeline pipeline(CountingThreadWanted());
    pipeline_ = &pipeline;
    struct PipelineReset {
      CountingPipeline*& p;
      ~PipelineReset() { p = nullptr; }
    } reset{pipeline_};
    text_details_.clear();

    batch.mode = batch_mode;
    batch_saved_.clear();
    if (batch_mode != 0) {
      if (batch.ZipShortFilename.empty()) batch.ZipShortFilename = ZipNameForFolder(batch.BatchRootFolder);
      // Zipped results wait in a private folder; others go straight to the batch folder.
      batch_folder_ = batch.zip_results ? TempFolder() / "batch" : batch.BatchRootFolder;
      std::error_code ec;
      if (batch.zip_results) fs::remove_all(batch_folder_, ec);
      fs::create_directories(batch.BatchRootFolder, ec);
      if (!ec) fs::create_directories(batch_folder_, ec);
      if (ec) throw FileError(batch_folder_.string(), "cannot create the batch folder: " + ec.message());
    }
    std::vector<fs::path> folder_results;  // results of the current folder (modes 2 and 3)

    for (size_t i = 0; i < n; ++i) {
      if (PanicState() != 0) continue;
      buffer_holder_.filechanges.Clear();
      Progress().ThisPercent(0);
      Progress().OverallPercent(static_cast<int32_t>(i * 100 / std::max<size_t>(1, n)));
      if (i % 64 == 63) Progress().Memory();
      const TChosenFileDetailsFullRec details = chosen.GetFullFileDetails(i);
      const bool finishing = batch_mode == 1 || batch_mode == 2 || (batch_mode == 3 && details.finishing_a_folder);
      if (batch_mode == 1 || batch_mode == 2 || (batch_mode == 3 && details.starting_a_folder)) {
        if (batch_mode > 1 && details.starting_a_folder) {
          if (batch_mode == 3) fStats->ClearFolders();
          folder_results.clear();
          batch.ZipShortFilename = ZipNameForFolder(details.folder);
        }
        tree.ZeroOverall();
        tree.SetWordlistCounts(0);
        WordlistCounts_ = 0;
        type_counts_[0] = type_counts_[1] = 0;
      }
      MadeOneFileWordlist(chosen, i, tree, requiring_precomposed, converted, type_of_list);
      if (!finishing || !ok) continue;

      FinishTheList(tree, type_of_list);
      tree.Clear();
      WriteStandardNotes(static_cast<int32_t>(i + 1), ResF(Res::OVXList, ResourceString(Res::OVWord)),
                         ResF(Res::OVBasedOnNmanyFiles, n));
      try {
        const fs::path source = chosen.FullFilename(i);
        const std::u16string pattern = batch_mode == 3
            ? FromUtf8(ResF(Res::OVTheseFiles, fs::path(details.folder).filename().string()))
            : std::u16string{};
        const fs::path saved = BatchSaveToTempDir(source.filename(), i, n, pattern);
        if (batch.keep_file_dates && batch_mode != 3) SetFileDate(saved, details.rec.file_date);
        folder_results.push_back(saved);
        if (batch.zip_results && batch_mode > 1 && details.finishing_a_folder) {
          BatchZipFromTempDir(DefaultExtension(type_of_list), batch.ZipShortFilename, folder_results);
          folder_results.clear();
        }
      } catch (const Error& e) {
        failure_message_ = e.what();
        ok = false;
      }
      fWLWords->Clear();
      fStats->Clear();
      fStats->SetSTTRBasis(WordlistSettings_.sttr_basis);
    }
    pipeline.Drain();
    // The chunk buffers go back to the heap, where building and sorting the list reuses their
    // pages instead of faulting in fresh ones.
    buffer_holder_.chunk_pool->Release();
    std::vector<uint8_t>().swap(buffer_holder_.file_bytes);
    Progress().RunningWords(static_cast<int32_t>(std::min<int64_t>(running_words_.load(), INT32_MAX)));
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
  }

  WriteFirstWordsToLog();
  if (!ok) {
    const std::string msg = ResF(Res::OVProblemMakingX, ListTypeName(type_of_list),
                                 error_filename_.empty() ? failure_message_ : error_filename_);
    if (failure_message_.empty()) failure_message_ = msg;
    Progress().ShowError(msg);
  } else {
    Progress().ProgressShortMessage(ResourceString(Res::OVDone));
    if (batch_mode == 0) AddRunNotes(n - std::min(n, duds_.size()));
  }
  timings_.total = SecondsSince(started);
  WriteSettingsToLog(ok, "MakeWordlist");
  return ok;
}

bool T_WholeWordlistHolder::MadeOneFileWordlist(TSharedChosenFilesClass& chosen, size_t i, TWordlistTree& tree,
                                                bool requiring_precomposed, int32_t& converted,
                                                uint8_t type_of_list) {
  const int32_t file_number = static_cast<int32_t>(i + 1);
  StartOneText(tree, file_number);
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

  TWordlistBufferProcessor processor(buffer_holder_, *tag_handler_, args, tree, pipeline_);
  int32_t result = 0;
  bool converted_once = false;
  for (;;) {
    if (processor.SetupTheBuffer() != 1) {
      result = 0;
      break;
    }
    result = processor.ReadAndProcess(file_number);
    if (result != 2) break;
    // The text must be converted to UTF-16 on disk first; a failed conversion is read as it is.
    if (converted_once || !processor.HandleDelayedMidStreamFileConversion()) {
      converted_once = true;
      continue;
    }
    converted_once = true;
    ++converted;
  }

  if (result == 1) {
    if (details.rec.zip_entry > 0) buffer_holder_.filechanges.text_format = TOVFileFormat::zipped;
    EndOneText(tree, details, file_number, i, buffer_holder_.filechanges);
    error_filename_.clear();
    return true;
  }
  duds_.push_back({processor.FullFilename()});
  if (OnDudFile) OnDudFile(processor.FullFilename());
  return false;
}

void T_WholeWordlistHolder::Count(std::function<void()> task) {
  if (pipeline_) pipeline_->PostStep(std::move(task));
  else task();
}

void T_WholeWordlistHolder::StartOneText(TWordlistTree& tree, int32_t file_number) {
  Count([&tree, file_number, b = index_builder_] {
    tree.StartOneText(file_number);
    if (b != nullptr) b->SetRunningWordsAtFileStart(tree.WordlistCounts());
  });
}

void T_WholeWordlistHolder::EndOneText(TWordlistTree& tree, const TChosenFileDetailsFullRec& details,
                                       int32_t file_number, size_t chosen_index,
                                       const T1ChosenFileAlteredFields& changes) {
  // Runs once the text's last chunk has been counted; progress stays on the main thread.
  Count([this, &tree, details, file_number, chosen_index, changes] {
    EndOneTextCounted(tree, details, file_number, chosen_index, changes);
  });
  Progress().RunningWords(static_cast<int32_t>(std::min<int64_t>(running_words_.load(), INT32_MAX)));
}

void T_WholeWordlistHolder::EndOneTextCounted(TWordlistTree& tree, const TChosenFileDetailsFullRec& details,
                                              int32_t file_number, size_t chosen_index,
                                              const T1ChosenFileAlteredFields& changes) {
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, changes.file_size));
  overall_file_bytes_done_ += size;
  double julian = details.rec.textual_date;
  if (julian <= 0 && details.rec.file_date > 0) julian = DateTimeToJulian(details.rec.file_date);
  if (index_builder_ != nullptr) index_builder_->EndOfText(file_number, {});
  TOne_text_stats_rec rec = tree.EndOneText(file_number, size, julian);
  if (list_type_ == list_kind::kIndex && index_builder_ != nullptr) {
    rec.types = index_builder_->ThisFilesIndexEntries();
    tree.OverallStats().types = index_builder_->OverallIndexTypes();
  }
  rec.file_name = details.rec.zip_entry > 0 ? FromUtf8(ZipFileFullFileName(details.folder, ToUtf8(details.rec.name)))
                                            : FromUtf8((std::filesystem::path(details.folder) /
                                                        ToUtf8(details.rec.name)).string());
  fStats->AddFormatted(rec);
  fStats->SetOverall(tree.OverallStats());
  WordlistCounts_ = tree.WordlistCounts();
  running_words_ = WordlistCounts_;
  text_details_.push_back({chosen_index, changes,
                           static_cast<int32_t>(std::min<int64_t>(tree.TextStats().tokens_in_text, INT32_MAX))});
  if (OnTextDone) OnTextDone(file_number, fStats->Count());
}

void T_WholeWordlistHolder::FinishTheList(TWordlistTree& tree, uint8_t type_of_list) {
  if (pipeline_) pipeline_->Drain();
  if (PanicState() > 2) return;
  Progress().OverallPercent(100);
  fStats->SetOverall(tree.OverallStats());
  fStats->ComputeTotalWordStats();
  if (type_of_list == list_kind::kIndex) {
    if (index_builder_ != nullptr) fStats->SetOverallEntries(index_builder_->OverallIndexTypes());
    return;
  }

  auto t = Clock::now();
  // The words go into the list as the tree hands them over, without a list of them in between.
  if (tree.TreeInUnicode()) fWLWords->SetUnicode();
  fWLWords->Reserve(fWLWords->Count() + static_cast<size_t>(tree.counter()));
  tree.Walk([&](TreeWordResult& r) {
    if (r.frequency > INT32_MAX) {
      throw Error(fmt::format("the frequency of a word ({}) does not fit a list entry", r.frequency));
    }
    fWLWords->AddRow(TWordListRow{std::move(r.word), static_cast<int32_t>(r.frequency), r.n_texts,
                                  static_cast<float>(r.dispersion)});
  });
  fWLWords->RecomputeTokens();
  timings_.walking = SecondsSince(t);

  const int64_t entries = static_cast<int64_t>(fWLWords->Count());
  fStats->SetOverallEntries(entries);
  type_counts_[0] = type_counts_[1] = entries;

  t = Clock::now();
  if (entries > 2048) {
    Progress().ProgressLongMessage(fmt::format("{}: {} ({})", ResourceString(Res::OVSort), "frequency",
                                               ToUtf8(ftextsettings.language_name)));
  }
  fWLWords->SetTextTotal(static_cast<int32_t>(fStats->Count()));
  fWLWords->settings = WordlistSettings_;
  fWLWords->max_texts = ftextsettings.max_texts;
  fWLWords->SetSortSettingsToDefault(true);
  fWLWords->DoASort();
  fWLWords->DoAnyFreqSorting();
  timings_.sorting = SecondsSince(t);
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
