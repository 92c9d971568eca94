#pragma once
// The buffer processor reads one text (a file or a zip entry), decides its encoding, decodes it
// chunk by chunk (at most 2 MiB of file bytes each, trimmed back to a blank so no word is split),
// runs the pre-processing steps, builds the character-kind array and hands each chunk to the
// virtual ProcessAChunkOfFile. Both character widths share one implementation.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/word_segmenter.h"
#include "platform/zip_archive.h"
#include "text/chunk_buffers.h"
#include "text/convert_on_disk.h"
#include "text/file_changes.h"
#include "shell/run_context.h"
#include "text/format_detect.h"
#include "text/tag_handler.h"
#include "text/word_rules.h"

namespace orvel {

inline constexpr int32_t kTrimLookBack = 10000;        // characters looked back for a blank

// What a processor needs from its holder. The run's holder owns one and hands it by reference.
struct BufferHolder {
  BufferHolder(SettingsStore& s, RunContext& r)
      : store(s), run(r), text(s.GetTextSettings()), wordlist(s.GetWordlistSettings()) {}
  SettingsStore& store;
  RunContext& run;                      // the run's progress, stop requests and messages
  TTextsett_rec32 text;                 // the run's copy of the text settings
  TWordlist_settings_rec wordlist;      // the run's copy of the word-list settings
  T1ChosenFileAlteredFields filechanges;  // written by the processor for the current text
  CodePageChoice codepage_choice;         // the current text's 8-bit code page and how it was chosen
  // The user's words of unspaced scripts (text.user_words), read once for the run.
  std::shared_ptr<const UserWords> user_words;
  std::string user_words_file;
  bool unicode_mode = false;            // once set, later 8-bit texts are read as UTF-16
  bool errors_off = false;              // no questions for this run
  // Chunk buffers reused across the run's texts; shared with the counting thread.
  std::shared_ptr<TChunkBufferPool> chunk_pool = std::make_shared<TChunkBufferPool>();
  std::vector<uint8_t> file_bytes;      // the raw bytes buffer, lent to each text's reader
  ZipArchiveCache zips;                 // archives opened once for all their entries
};

struct TBytesLoadedRec {
  int64_t loaded = 0;
  int64_t allocated = 0;
};

// How reading a text ended (failures are FileError exceptions).
enum class TReadResult : uint8_t {
  done,           // every chunk was read and handed on
  convert_first,  // the text is to be converted to UTF-16 on disk, then read again
  stopped,        // a stop request ended the reading (the hook handed nothing more on)
};

enum class TBlankOrMarkIgnores : uint8_t { ign_blank_them = 0, ign_mark_them = 1 };

struct TBufferDetailsRec {
  bool HasMediaTags = false;
  bool HasSectionTags = false;
  std::vector<TSectionStart> SectionStarts;
  std::array<int32_t, kTextMarkerCount> Arr_OfTextMarkersFound{};  // index = code - 14
};

class TBufferProcessor;

// The raw bytes of one chunk: always sized loaded + 12, with a space and three zeros after the
// data and zeros to the end.
class TMyMemoryStream {
 public:
  TMyMemoryStream(TBufferProcessor& owner, ZipReader* zipper, uint32_t spare_buffer_size,
                  int64_t start_reading_from_byte, bool whole_lot);
  ~TMyMemoryStream();  // hands the byte buffer back to the holder for the next text
  TMyMemoryStream(const TMyMemoryStream&) = delete;
  TMyMemoryStream& operator=(const TMyMemoryStream&) = delete;

  // Measures the file or zip entry. Throws FileError (naming the text) when it cannot be read.
  void AnalyseFileSize(int32_t zipnum);
  // Loads the chunk starting at `from` (whole-file mode) or the window (window mode). Throws
  // FileError when the bytes cannot be read.
  TBytesLoadedRec BytesLoadedFromAFile(int32_t chunknum, int64_t from, int32_t zipnum);

  std::vector<uint8_t>& Memory() { return memory_; }

  int64_t fMemStartReadingFromByte = 0;
  int64_t fchunks_altogether = 0;
  int64_t fGetChunkFrom = 0;
  int64_t fcomplete_file_size = 0;
  bool has_OVBufferFile = false;
  bool the_lot = true;
  uint32_t fSpareBufferSize = 10000;
  TBytesLoadedRec GotThisRun;
  ZipReader* Zipper = nullptr;  // not owned
  int64_t Last_chunk_ended_at = 0;

 private:
  void Finish(size_t loaded);
  // Loads `want` bytes of the zip entry from `start` into memory_; returns the bytes loaded.
  size_t LoadFromEntry(int32_t zipnum, int64_t start, size_t want);
  TBufferProcessor& owner_;
  std::vector<uint8_t> memory_;
  // A zipped text is read as a stream: the entry, how far it has been read, and the bytes of the
  // last chunk, so a chunk can start again at its trim point without reading the entry anew.
  std::unique_ptr<ZipEntryReader> entry_;
  std::vector<uint8_t> prev_;
  int64_t prev_from_ = 0;
};

struct TBufferProcessorArgs {
  std::string FullFilename;        // a file path, or archive + kZipSeparator + entry name
  int32_t Zipnum = 0;              // 1-based zip entry; 0 for a plain file
  uint8_t ListType = 0;            // 0 word list, 23 index
  bool LanguageWithSpecialCharacters = false;
  bool IsFirstFile = false;
  double FileDate = 0;
  double TextualDateAndTime = 0;
  const std::vector<int32_t>* JumpList = nullptr;  // not owned
};

class TBufferProcessor {
 public:
  TBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler, TBufferProcessorArgs args);
  virtual ~TBufferProcessor();
  TBufferProcessor(const TBufferProcessor&) = delete;
  TBufferProcessor& operator=(const TBufferProcessor&) = delete;

  // --- virtual operations ---
  virtual void FullFilenameChanged() {}
  virtual bool PreProcessingDone() { return true; }
  virtual void HandleTextStatsAtEndOfBuffer(int32_t /*chunk_1based*/, int32_t /*total_chunks*/) {}
  // Measures the text and sets the switches for it. Throws FileError (naming the text and the
  // cause) when there is nothing to read: missing, unreadable, a folder or empty.
  virtual void SetupTheBuffer();
  // Consumes one pre-processed chunk; the base hands nothing on and returns false.
  virtual bool ProcessAChunkOfFile(int32_t filenum, int32_t chunknum, int32_t chunksToDo);

  // Reads and processes the whole text. Every failure throws FileError naming the text and the
  // cause (a step that fails names the step); nothing is reported here, the caller decides.
  TReadResult ReadAndProcess(int32_t fnum);
  // Rewrites the text as UTF-16 LE with a byte-order mark, atomically. With option bit 2 the text
  // is first copied to the temporary folder and the copy converted (the original stays as it
  // is); `folder`, when given, then becomes that folder. False when it failed: the retry reads
  // the text as it is and never asks again.
  bool HandleDelayedMidStreamFileConversion(std::filesystem::path* folder = nullptr);

  // --- operations on the current chunk and its kinds ---
  void ComputeCharacterKinds();
  void HandleAllowables();
  void CutLowerCaseWords();
  void CutUpperCaseWords() {}
  void Capitalise();  // once per chunk
  void JoinMultiWordUnits(const std::u16string& tag);
  bool CutHeader();

  // --- access ---
  const std::string& FullFilename() const { return fFullFilename; }
  void SetFullFilename(const std::string& name);
  int32_t CharSize() const { return fTagHandler.CharSize; }
  // The chunk text: char16_t* when CharSize() is 2, char* when 1 (ValidBufferCharacters long,
  // followed by a 0).
  void* StartOfText() { return start_of_text_; }
  char16_t* TextW() { return CharSize() == 2 ? static_cast<char16_t*>(start_of_text_) : nullptr; }
  char* TextA() { return CharSize() == 1 ? static_cast<char*>(start_of_text_) : nullptr; }
  int32_t ValidBufferCharacters = 0;
  std::span<uint16_t> Wchar_Kinds() { return {fwchar_kinds.data(), fwchar_kinds.size()}; }
  const uint16_t* WChar_Kinds_End() const { return fwchar_kinds.empty() ? nullptr : fwchar_kinds.data() + fWCharKindsEnd; }
  int64_t FileBytePos() const { return fTagHandler.FileBytePos; }
  // Where each unit of the current chunk stands in the text's bytes (valid until the chunk's
  // buffers are taken or the next chunk is read).
  TChunkPlaces ChunkPlaces() const;
  int32_t ChunksToDo() const { return static_cast<int32_t>(fChunksToDo); }
  int64_t LastChunkEndedAt() const { return Last_chunk_ended_at; }
  int64_t LowestJumpTo() const { return lowest_jump_to_; }
  TTextTagHandler& TagHandler() { return fTagHandler; }
  BufferHolder& Holder() { return WH; }
  TOVFileFormat SourceFormat() const { return source_format_; }
  const std::u16string& WideAllowables() const { return wide_allowables; }
  // Why the text was not read ("the text is empty (0 bytes)", "not a text: a zip archive"); empty
  // while nothing failed.

  TBufferDetailsRec BufferDetailsRec;
  std::function<void(TOVFileFormat)> OnUnicodeDetermined;
  std::function<void(bool first_file)> fOnUpdateAllFileHandledInfo;

  // Switches (set by SetupTheBuffer; public so a derived processor can adjust them).
  bool Retaining_TagFileTags = false, Retaining_Section_Starts = false, Compacting_Text = false,
       Clearing_All_Control_Chars = false, Cutting_Header = false, Has_ignoreTags = false,
       Removing_unwanted_TagFile_Tags = false, Translating_Tags = false,
       Clearing_Excess_Spaces = false, Removing_Punctuation = false;
  bool fMarking_Text_Elements = true;
  // Upper-case UTF-16 chunks in the same sweep as the mid-word punctuation (piece by piece, while
  // each piece is in the cache); a later Capitalise() of the chunk then does nothing. Only for a
  // processor whose steps after pre-processing never read the text's case.
  bool Capitalising_With_Punctuation = false;
  bool fHandlingOnlyPartsOfTexts = false;
  TBlankOrMarkIgnores Blank_or_Mark_Ignores = TBlankOrMarkIgnores::ign_blank_them;
  int32_t ftag_clearing_max = 1000;
  int32_t fHeaderLengthInChars = 0;
  std::u16string End_Of_Header;
  std::u16string wide_allowables;
  uint32_t fTextSignature = 0;
  uint8_t fThis_List = 0;
  bool IsFirstFile = false;
  bool LanguageWithSpecialCharacters = false;
  bool filename_changed = false;
  double FileDate = 0;
  double TextualDateAndTime = 0;
  int32_t SpareBufferSize = 10000;
  int64_t StartReadingFromByte = 0;
  bool fReadTheWholeFile = true;

 protected:
  // Hands over the current chunk's buffers (text and kinds, as ConvertChunkToText and
  // ComputeCharacterKinds left them) and continues with spare ones; the chunk is gone from this
  // processor afterwards. Give them back to Holder().chunk_pool when done.
  TChunkBuffers TakeChunkBuffers();

  BufferHolder& WH;
  TTextTagHandler& fTagHandler;

 private:
  friend class TMyMemoryStream;
  void MeasureFile();
  TReadResult ReadAndProcessChunk(int32_t chunk, int32_t fnum, TMyMemoryStream& reader);
  bool AllocationDone(int32_t chunk, TMyMemoryStream& reader);     // true: convert on disk first
  bool DetectTextFormat(std::span<const uint8_t> bytes);           // true: convert on disk first
  int32_t ConvertChunkToText(std::span<const uint8_t> bytes, int32_t chunk);
  struct Trim {
    size_t keep;       // bytes kept in this chunk
    bool inside_word;  // no blank: the chunk ends inside a word that the next chunk continues
  };
  Trim TrimChunkToBoundary(std::span<const uint8_t> bytes) const;
  bool DoPreTagPreProcessing(int32_t chunk);
  bool PreProcessing(int32_t chunk);
  void Step(const char* caption, const char* routine);
  void BlankPunctuationAndCapitalise();
  void DropContinuedWord();
  void SetupSegmentation();
  // Cuts the runs of scripts written without spaces into words (kind::WORD_START), as the setting
  // text.segment_words asks.
  void SegmentUnspacedScripts();
  void CountInvalidUtf8(size_t replaced);
  template <typename F> decltype(auto) WithText(F&& f);

  std::string fFullFilename;
  std::filesystem::path file_path_;     // the file, or the archive of a zipped text
  int32_t fZipnum = 0;
  ZipReader* fZipper = nullptr;  // kept open by the holder's archive cache
  std::string zip_error_;
  const std::vector<int32_t>* JumpList = nullptr;
  TChunkBuffers chunk_;  // the current chunk's text and kinds
  UninitVector<char16_t>& unic_str = chunk_.wide;
  std::string& ansi = chunk_.narrow;
  UninitVector<uint16_t>& fwchar_kinds = chunk_.kinds;
  UninitVector<uint32_t>& unit_places = chunk_.places;
  int64_t places_start_ = 0;     // byte position of the chunk's first unit in the text
  uint32_t places_width_ = 1;    // bytes a unit when the units have one width
  bool places_table_ = false;    // unit_places holds each unit's offset from places_start_
  size_t fWCharKindsEnd = 0;
  void* start_of_text_ = nullptr;
  int64_t fChunksToDo = 0;
  int64_t Last_chunk_ended_at = 0;
  bool file_analysed = false;
  bool capitalised_ = false;  // the current chunk is upper-cased already
  bool conversion_failed_ = false;
  bool ends_inside_word_ = false;    // the chunk just read had no blank to be cut at
  bool starts_inside_word_ = false;  // the current chunk continues the last one's word
  TOVFileFormat source_format_ = TOVFileFormat::unknown;  // encoding of the bytes on disk
  size_t bom_length_ = 0;
  TextCodePages codepages_;          // the code pages 8-bit text is read in
  uint16_t system_codepage_ = 1252;  // the text language's 8-bit code page
  int64_t lowest_jump_to_ = 0;
  // Words in unspaced scripts: the setting, and for "auto" whether this text is cut (-1 not
  // decided yet, 0 no, 1 yes); scratch kept from chunk to chunk.
  SegmentWords segment_mode_ = SegmentWords::automatic;
  int8_t segment_decided_ = -1;
  static constexpr size_t kSegmentSampleRuns = 32;  // runs seen before "auto" decides for good
  size_t segment_runs_seen_ = 0, segment_cuts_seen_ = 0;
  bool segment_8bit_ = false;
  std::u16string segment_text_;
  std::vector<UnspacedRun> segment_runs_;
  std::vector<uint32_t> segment_cuts_;
  const char* caption_ = "";
  const char* routine_ = "";
};

}  // namespace orvel
