#pragma once

// A Windows command line from a program's words, written so that the program's C runtime
// (CommandLineToArgvW and the Microsoft C runtime read it alike) gives each word back
// unchanged: a word with a blank, a TAB, a line end or a double quote, and the empty word,
// is put in double quotes; inside them a double quote is written \" and the backslashes
// in front of a double quote, or at the end of the word, are doubled. Other words stand
// as they are. Plain text work, tested on every system; the Windows launcher uses it.

#include <string>
#include <string_view>
#include <vector>

namespace kantrel {

std::string WindowsCommandLineWord(std::string_view word);
// The words, each written as above, separated by one blank.
std::string WindowsCommandLine(const std::vector<std::string>& words);

} // namespace kantrel
