#pragma once
// The name of the file that an encode or decode run produces.
#include <string>

// In place: Name itself. Beside: the first free name among base, base(1) .. base(10000),
// each with Name's extension, after a trailing counter "(n)" was cut from the base (unless
// the base would then be empty). Only tests names for existence. Returns the empty text when
// all 10001 names are taken.
std::string MakeTargetName(const std::string& Name, bool InPlace);

// The platform's text-to-integer conversion for 32-bit integers: leading blanks and tabs, a
// sign, a radix prefix ("$", "x", "0x" hexadecimal, "%" binary, "&" octal), digits of that
// base and nothing after them. False for anything else or a value beyond 32 bits.
bool TextToInt32(const std::string& text, int32_t& value);

// The file-name part of a path: the text after its last "/".
std::string FileNamePart(const std::string& path);
