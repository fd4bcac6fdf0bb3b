#pragma once
// The small template language of names, notes and track names: "$key" (or "${key}" where
// letters follow) is the library's field of that key, "$name", "$file" and "$n" are the
// sound's name, its file name and the piece's number, "$$" is a dollar sign. Pure.
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/sound_meta.h"

namespace tavrel::place {

struct TemplateFields {
  const MetaFields* meta = nullptr;  // nullptr: none
  std::string_view name;             // $name
  std::string_view file;             // $file
  std::size_t n = 1;                 // $n, from 1
};

// A key after "$" starts with an ASCII letter or "_" and goes on with letters, digits and "_";
// "${" takes everything up to the next "}" as the key. The three built-in keys come before the
// library's fields of the same names; a key without a field gives nothing. A "$" that starts
// none of these (before a space, a digit, at the end, "${" without "}") stays as it is.
std::string expand_template(std::string_view text, const TemplateFields& fields);

}  // namespace tavrel::place
