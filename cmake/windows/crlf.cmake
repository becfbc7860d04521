# Copies a text file with CR LF line ends, as Notepad on older Windows and `type` need
# them, and where asked replaces the Comment field of a Debian copyright file, for a file
# that describes what the zip holds instead of what the Debian package does.
#   cmake -DIN=file -DOUT=file.txt [-DCOMMENT=text] -P crlf.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
if(DEFINED COMMENT)
  string(REGEX REPLACE "\nComment:[^\n]*(\n [^\n]*)*" "\nComment: ${COMMENT}" replaced "${text}")
  if(replaced STREQUAL text)
    message(FATAL_ERROR "${IN} has no Comment field to replace")
  endif()
  set(text "${replaced}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
