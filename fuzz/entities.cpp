// User entity files of any bytes, read as `--entities FILE` reads them; the same bytes, as
// UTF-16, then have their entities replaced with the list read.
#include <string>

#include "fuzz/common.h"
#include "text/entities.h"

namespace orvel::fuzz {

void FuzzEntities(Input data) {
  Setup();
  const auto path = WriteInput("entities.txt", data);
  Refusing([&] {
    TEntityRecList list;
    list.LoadedFromFile(path);
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    text += u"&amp;&#x41;&#65&lt;&unknown;&";
    const int32_t n = ReplaceEntitiesInPlace(text.data(), text.size(), list);
    if (n < 0) Fail("a negative count of entities replaced");
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzEntities)
