/*
 * Writes and reads the record that tells what the reader found about one text, in one fixed
 * 40-byte layout. ToBytes puts the fields in byte order with zero bytes in the gaps, and FromBytes
 * reads them back in the same order, so the two must change together.
 */
#include "text/file_changes.h"

namespace orvel {

void T1ChosenFileAlteredFields::ToBytes(ByteWriter& w) const {
  const size_t start = w.size();
  w.PutBool(copied_to_temp);
  w.PutBool(converted_to_unicode);
  // Bytes 2 to 15 are zero, so file_size starts at byte 16.
  w.PutZeros(14);
  w.Put<int64_t>(file_size);
  w.PutBool(has_html_entities);
  w.PutBool(zipped);
  w.Put<uint8_t>(format_detail);
  w.PutBool(byte_swapped);
  w.Put<int32_t>(format_extra);
  w.Put(text_format);
  w.Put(detected_format);
  w.Put<uint8_t>(wanted_state);
  w.PutZeros(1);
  w.Put<int32_t>(invalid_utf8_replaced);
  // The fields end at byte 40, so this adds nothing. The count starts from `start`, so bytes the
  // writer held before this record do not count.
  w.PutZeros(kSize - (w.size() - start));
}

std::vector<uint8_t> T1ChosenFileAlteredFields::ToBytes() const {
  ByteWriter w;
  ToBytes(w);
  return w.Take();
}

T1ChosenFileAlteredFields T1ChosenFileAlteredFields::FromBytes(ByteReader& r) {
  // Checks that all kSize bytes are left before reading any, so a short record fails as a whole
  // instead of partway.
  r.Need(kSize);
  T1ChosenFileAlteredFields f;
  f.copied_to_temp = r.GetBool();
  f.converted_to_unicode = r.GetBool();
  r.Skip(14);
  f.file_size = r.Get<int64_t>();
  f.has_html_entities = r.GetBool();
  f.zipped = r.GetBool();
  f.format_detail = r.Get<uint8_t>();
  f.byte_swapped = r.GetBool();
  f.format_extra = r.Get<int32_t>();
  f.text_format = r.Get<TOVFileFormat>();
  f.detected_format = r.Get<TOVFileFormat>();
  f.wanted_state = r.Get<uint8_t>();
  r.Skip(1);
  f.invalid_utf8_replaced = r.Get<int32_t>();
  return f;
}

}  // namespace orvel
