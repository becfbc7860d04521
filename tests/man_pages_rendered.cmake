# Checks a Japanese manual page as a reader sees it: rendered for a UTF-8 terminal by groff,
# as man does, at the usual width and at a narrower and a wider one, for Linux and for the
# Windows zip (WINDOWS=0 or 1, the page's number register). Japanese has no spaces between
# words, so any half-width space after 。 or 、 is one the source let in (a line break in
# the middle of a paragraph is a space to groff); an opening bracket does not end a line;
# no character is left alone on a line; a quoted message is not broken next to its ===
# marks; the terms below are never broken across lines; and a cross-reference to a section
# reads as one without bold (「失敗したとき」), since the zip's plain text has none.
#   cmake -DGROFF=groff -DPAGE=doc/ja/quildex.1 -DWINDOWS=0 -P man_pages_rendered.cmake
cmake_minimum_required(VERSION 3.25)

set(unbroken_terms "set-user-ID" "set-group-ID" "ulimit -f" "10 秒" "chcp 932")

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

file(READ "${PAGE}" source)

# Section names written in bold in the running text, where only the bold said what they are.
string(REGEX MATCHALL "\n\\.S[HS] [^\n]+" headings "${source}")
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^\n\\.S[HS] +" "" heading "${heading}")
  string(REPLACE "\"" "" heading "${heading}")
  list(APPEND heading_names "${heading}")
  foreach(bold "\\fB${heading}\\fR" "\n.B ${heading}\n" "\n.BR ${heading} ")
    string(FIND "${source}" "${bold}" at)
    if(NOT at EQUAL -1)
      fail("the section ${heading} is referred to in bold only; write it as 「${heading}」")
    endif()
  endforeach()
endforeach()

foreach(width 78 64 100)
  execute_process(
    COMMAND ${GROFF} -Kutf8 -Tutf8 -man -rLL=${width}n -rwindows=${WINDOWS} -P-c -P-b -P-u
            ${PAGE}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    fail("groff failed at ${width} columns: ${errors}")
    continue()
  endif()
  # The rendered lines as one text, each line break marked by "|" with the indent gone,
  # so that a term broken across lines reads as "set-|group-ID" or "10|秒".
  string(REPLACE "|" "\\vert" joined "${text}")
  string(REGEX REPLACE "\n[ ]*" "|" joined "${joined}")

  string(REGEX MATCHALL "[^|]*(。|、) [^|]*" spaced "${joined}")
  foreach(line IN LISTS spaced)
    fail("${width} columns: a space after 。 or 、: ${line}")
  endforeach()
  string(REGEX MATCHALL "[^|]*(（|「)\\|" opening "${joined}")
  foreach(line IN LISTS opening)
    fail("${width} columns: a line ends on an opening bracket: ${line}")
  endforeach()
  # A line of one character left alone, as a NAME line too long by one leaves it: one
  # full-width character is three bytes of UTF-8, with no ASCII among them. A heading
  # (例) is a line of its own.
  string(REPLACE ";" "," lines "${joined}")
  string(REPLACE "|" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" bytes)
    if(bytes EQUAL 3 AND NOT line MATCHES "[ -~]" AND NOT line IN_LIST heading_names)
      fail("${width} columns: a character alone on its line: ${line}")
    endif()
  endforeach()
  # A quoted message is never broken at the spaces inside its === marks.
  string(REGEX MATCHALL "[^|]*(「===\\||\\|===」)[^|]*" marks "${joined}")
  foreach(line IN LISTS marks)
    fail("${width} columns: a message broken at its === marks: ${line}")
  endforeach()

  foreach(term IN LISTS unbroken_terms)
    # Where groff may break: at a space, and after a hyphen.
    string(LENGTH "${term}" length)
    math(EXPR last "${length} - 1")
    foreach(i RANGE 1 ${last})
      string(SUBSTRING "${term}" 0 ${i} before)
      string(SUBSTRING "${term}" ${i} -1 after)
      if(before MATCHES " $")
        string(REGEX REPLACE " $" "" before "${before}")
      elseif(NOT before MATCHES "-$")
        continue()
      endif()
      string(FIND "${joined}" "${before}|${after}" at)
      if(NOT at EQUAL -1)
        fail("${width} columns: \"${term}\" is broken across lines")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${PAGE} (windows=${WINDOWS}) does not read cleanly:\n${failures}")
endif()
