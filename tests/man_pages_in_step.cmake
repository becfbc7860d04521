# Keeps a Japanese manual page in step with the English one, which is the reference: the
# same sections and subsections in the same order, the same options and the same files
# (the tags of the entries under OPTIONS and FILES, and every long option named anywhere),
# and the same page, section, date and version in .TH.
#   cmake -DENGLISH=doc/quildex.1 -DJAPANESE=doc/ja/quildex.1 -P man_pages_in_step.cmake
cmake_minimum_required(VERSION 3.25)

# The headings the Japanese pages use, each with the English heading it stands for.
set(heading_table
  "名前=NAME"
  "書式=SYNOPSIS"
  "説明=DESCRIPTION"
  "曲の名前=Song names"
  "確認の前に=Before the question"
  "確認=The question"
  "順番待ち=Taking turns"
  "書き込み=Writing"
  "失敗したとき=When something fails"
  "オプション=OPTIONS"
  "終了ステータス=EXIT STATUS"
  "環境変数=ENVIRONMENT"
  "ファイル=FILES"
  "例=EXAMPLES"
  "関連項目=SEE ALSO")

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

foreach(page ENGLISH JAPANESE)
  if(NOT EXISTS "${${page}}")
    message(FATAL_ERROR "${${page}} is missing: every manual page is kept in both languages")
  endif()
endforeach()
file(READ "${ENGLISH}" english)
file(READ "${JAPANESE}" japanese)

# The English heading a heading of `language` (en or ja) stands for: ".SH EXIT STATUS", ".SS Writing".
function(english_heading language line out)
  string(REGEX REPLACE "^\\.(S[HS]) +" "" text "${line}")
  string(REGEX MATCH "^\\.S[HS]" macro "${line}")
  string(REPLACE "\"" "" text "${text}")
  string(STRIP "${text}" text)
  if(language STREQUAL "ja")
    set(found "")
    foreach(entry IN LISTS heading_table)
      string(REGEX MATCH "^([^=]*)=(.*)$" pair "${entry}")
      if(CMAKE_MATCH_1 STREQUAL text)
        set(found "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    if(found STREQUAL "")
      set(found "(no English heading for ${text})")
    endif()
    set(text "${found}")
  endif()
  set(${out} "${macro} ${text}" PARENT_SCOPE)
endfunction()

# The headings of a page in order, as English ones.
function(headings language text out)
  string(REGEX MATCHALL "(^|\n)\\.S[HS] [^\n]*" lines "${text}")
  set(result "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    english_heading(${language} "${line}" heading)
    list(APPEND result "${heading}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The body of section `heading` (as the page writes it), up to the next section.
function(section text heading out)
  string(FIND "${text}" "\n.SH ${heading}\n" start)
  if(start EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\n.SH ${heading}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 body)
  string(FIND "${body}" "\n.SH " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# A tag or an option as it reads, markup gone: ".BI . name .TR n .quildex\-tmp" is
# ".name.TRn.quildex-tmp", ".B \-\-help" is "--help".
function(plain line out)
  string(REGEX REPLACE "^\\.[A-Z]+ +" "" line "${line}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" line "${line}")
  string(REPLACE "\\-" "-" line "${line}")
  string(REPLACE "\\&" "" line "${line}")
  string(REPLACE "\\|" "" line "${line}")
  string(REPLACE "\\c" "" line "${line}")
  string(REPLACE "\"" "" line "${line}")
  string(REPLACE " " "" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The tags of the entries (.TP) of a section, sorted.
function(tags body out)
  string(REGEX MATCHALL "\n\\.TP[^\n]*\n[^\n]*" entries "\n${body}")
  set(result "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n\\.TP[^\n]*\n" "" tag "${entry}")
    plain("${tag}" tag)
    list(APPEND result "${tag}")
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Every long option a page names, once each, sorted.
function(long_options text out)
  string(REGEX MATCHALL "(\\\\-|-)(\\\\-|-)[a-z][a-z0-9]*((\\\\-|-)[a-z0-9]+)*" found "${text}")
  set(result "")
  foreach(option IN LISTS found)
    plain("${option}" option)
    list(APPEND result "${option}")
  endforeach()
  list(REMOVE_DUPLICATES result)
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Page, section, date and version; the title is the language's own.
function(title_fields text out)
  string(REGEX MATCH "(^|\n)\\.TH ([^ \n]+) ([^ \n]+) ([^ \n]+) \"([^\"\n]*)\"" th "${text}")
  set(${out} "${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} \"${CMAKE_MATCH_5}\"" PARENT_SCOPE)
endfunction()

macro(compare what english_value japanese_value)
  if(NOT "${english_value}" STREQUAL "${japanese_value}")
    string(REPLACE ";" "\n    " e "${english_value}")
    string(REPLACE ";" "\n    " j "${japanese_value}")
    fail("${what} differ:\n  ${ENGLISH}:\n    ${e}\n  ${JAPANESE}:\n    ${j}")
  endif()
endmacro()

title_fields("${english}" english_title)
title_fields("${japanese}" japanese_title)
compare(".TH fields" "${english_title}" "${japanese_title}")

headings(en "${english}" english_headings)
headings(ja "${japanese}" japanese_headings)
compare("Sections" "${english_headings}" "${japanese_headings}")

foreach(pair "OPTIONS=オプション" "FILES=ファイル")
  string(REGEX MATCH "^([^=]*)=(.*)$" matched "${pair}")
  set(english_name "${CMAKE_MATCH_1}")
  section("${english}" "${CMAKE_MATCH_1}" english_body)
  section("${japanese}" "${CMAKE_MATCH_2}" japanese_body)
  tags("${english_body}" english_tags)
  tags("${japanese_body}" japanese_tags)
  compare("Entries of ${english_name}" "${english_tags}" "${japanese_tags}")
endforeach()

long_options("${english}" english_options)
long_options("${japanese}" japanese_options)
compare("Long options" "${english_options}" "${japanese_options}")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${JAPANESE} is not in step with ${ENGLISH}:\n${failures}")
endif()
