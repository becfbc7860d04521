# Makes a locale for the tests inside the build tree, so that they need neither a locale
# of the system's nor root:
#   cmake -DLOCALEDEF=PROGRAM -DCHARMAP=SHIFT_JIS -DSOURCE=ja_JP -DOUT=DIR/ja_JP.SJIS
#         -P make_locale.cmake
# The programs and the tests find it through LOCPATH=DIR.
if(EXISTS ${OUT}/LC_CTYPE)
  return()
endif()
if(NOT LOCALEDEF)
  message(FATAL_ERROR "localedef is not installed (Debian package libc-bin)")
endif()

# Made aside and renamed into place, so that a run that stops halfway, or a second run
# at the same time, never leaves a locale without all its files.
string(RANDOM LENGTH 8 tag)
set(aside ${OUT}.${tag})
get_filename_component(parent ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
# A charmap that is not ASCII-compatible makes no ISO C locale; localedef says so, and
# ends non-zero without --no-warnings=ascii although it made the locale. Whether the
# locale's files are there is what counts.
execute_process(COMMAND ${LOCALEDEF} --no-warnings=ascii -f ${CHARMAP} -i ${SOURCE} ${aside}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXISTS ${aside}/LC_CTYPE)
  file(REMOVE_RECURSE ${aside})
  message(FATAL_ERROR "localedef could not make ${OUT} (status ${status}). The charmap "
                      "${CHARMAP} and the locale source ${SOURCE} come with the Debian "
                      "package locales.\n${output}")
endif()
file(RENAME ${aside} ${OUT} RESULT renamed)
file(REMOVE_RECURSE ${aside})  # where another run put its locale in place first
