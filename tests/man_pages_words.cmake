# Checks that an English manual page, rendered as a reader sees it, runs no words together:
# every word on the terminal must be one the page's source spells. A macro that alternates
# fonts (.BR, .IR, ...) glues its arguments, so a sentence written with one reads as
# "itskind(songdataortrackdata)"; such a glued word is in no source. Glued on purpose are
# only a name and its one-letter placeholder (.BI .TR n, for NAME.TRn), and what \c joins.
# Rendered for Linux and for the Windows zip (WINDOWS=0 or 1), at three widths.
#   cmake -DGROFF=groff -DPAGE=doc/songinfo.1 -DWINDOWS=0 -P man_pages_words.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${PAGE}" source)
string(REGEX REPLACE "\n\\.\\\\\"[^\n]*" "\n" source "\n${source}")
string(REGEX REPLACE "\\\\c\n\\.[A-Z]+ " "" source "${source}")
string(REGEX REPLACE "\\\\f(\\[[^]]*\\]|\\(..|.)" "" source "${source}")
string(REGEX REPLACE "\\\\(\\(..|\\[[^]]*\\]|\\*\\(..|\\*.|.)" " " source "${source}")

set(known "")
string(REGEX MATCHALL "\n\\.(BI|IB|BR|RB|IR|RI) [^\n]*" alternating "${source}")
foreach(line IN LISTS alternating)
  string(REGEX MATCHALL "[A-Za-z]+ [a-z]( |$)" glued "${line}")
  foreach(pair IN LISTS glued)
    string(REGEX REPLACE "^([A-Za-z]+) ([a-z]).*" "\\1\\2" pair "${pair}")
    list(APPEND known "${pair}")
  endforeach()
endforeach()
string(REGEX MATCHALL "[A-Za-z]+" words "${source}")
list(APPEND known ${words})
list(REMOVE_DUPLICATES known)

set(failures "")
foreach(width 64 78 100)
  execute_process(
    COMMAND ${GROFF} -man -Tutf8 -rLL=${width}n -rwindows=${WINDOWS} -P-c -P-b -P-u ${PAGE}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    string(APPEND failures "groff failed at ${width} columns: ${errors}\n")
    continue()
  endif()
  # A word hyphenated at the end of a line is one word.
  string(REGEX REPLACE "‐\n *" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z]+" shown "${text}")
  list(REMOVE_DUPLICATES shown)
  foreach(word IN LISTS shown)
    if(NOT word IN_LIST known)
      string(REGEX MATCH "[^\n]*${word}[^\n]*" line "${text}")
      string(STRIP "${line}" line)
      string(APPEND failures "${width} columns: \"${word}\" is in no word of the source: ${line}\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${PAGE} (windows=${WINDOWS}) runs words together:\n${failures}")
endif()
