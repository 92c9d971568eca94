#pragma once
// Shared pieces of the locale layer's source files (not for use outside src/platform).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

namespace orvel::locale_detail {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converter name for a Windows code-page number; nullptr when we have none.
const char* ConverterName(uint16_t codepage);
// A fresh converter for `codepage`; throws SettingError when the code page is unknown.
ConverterPtr OpenConverter(uint16_t codepage);

// For a single-byte code page, what each byte stands for (U+FFFD when the byte is unmapped);
// nullptr for multi-byte code pages. Built once per code page, then cached.
const std::array<char16_t, 256>* SingleByteTable(uint16_t codepage);

// ICU locale id of a Windows language id ("" when unknown).
std::string LocaleOfLcid(uint32_t lcid);
// Turkish and Azeri upper-case i to dotted capital I.
bool IsTurkic(uint32_t lcid);

}  // namespace orvel::locale_detail
