# Turns files into a C++ source holding their bytes: cmake -DOUT=file.cpp -DFILES="a|b" -P this.
# Used at build time for the viewer's pages, so they need no build tool of their own.
# FILES is separated by "|", so that it passes through a build command as one argument.
string(REPLACE "|" ";" FILES "${FILES}")
set(_body "")
set(_table "")
set(_n 0)
foreach(f IN LISTS FILES)
  file(READ "${f}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  get_filename_component(_name "${f}" NAME)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(APPEND _body "const char kPage${_n}[] = {${_bytes} 0};\n")
  string(APPEND _table "    {\"${_name}\", std::string_view(kPage${_n}, ${_size})},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by cmake/embed_files.cmake from src/viewer/pages/; do not edit.\n"
  "#include \"viewer/pages.h\"\n\nnamespace orvel::viewer {\n\nnamespace {\n${_body}\n"
  "const EmbeddedPage kPages[] = {\n${_table}};\n\n}  // namespace\n\n"
  "const EmbeddedPage* FindPage(std::string_view name) {\n"
  "  for (const auto& p : kPages) {\n    if (p.name == name) return &p;\n  }\n  return nullptr;\n}\n\n"
  "}  // namespace orvel::viewer\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
