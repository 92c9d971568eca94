#pragma once
// The viewer's pages (HTML, CSS, JavaScript), built into the program from src/viewer/pages/.
#include <string_view>

namespace orvel::viewer {

struct EmbeddedPage {
  std::string_view name;  // file name, e.g. "app.js"
  std::string_view bytes;
};

// The page of that name, or nullptr.
const EmbeddedPage* FindPage(std::string_view name);

}  // namespace orvel::viewer
