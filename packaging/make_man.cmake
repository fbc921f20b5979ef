# Writes a manual page from a program's own --help, so that the page never tells another story
# than the program. Called at build time:
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DEXTRA=file -DVERSION=v -DOUTPUT=file -P make_man.cmake
# EXTRA holds further sections, already in the man format (files, environment, examples).

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --help
  OUTPUT_VARIABLE help
  ERROR_VARIABLE ignored
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# The usage line names the program as started; the page names it as installed.
string(REGEX REPLACE "Usage: [^ \n]*${NAME}" "Usage: ${NAME}" help "${help}")
# Roff escapes: a backslash, and a line that starts with a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
string(REGEX REPLACE "^\n" "" help "${help}")

file(READ ${EXTRA} extra)
file(WRITE ${OUTPUT}
  ".TH ${NAME} 1 \"\" \"Pannotar ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
  ".SH SYNOPSIS AND OPTIONS\n.nf\n${help}.fi\n"
  "${extra}")
