# The shared names list and its check: the list built from the library holds names every
# build defines (a shared variable, a module's function) and none of the compiler's own, and
# a page whose list lost a name fails the check, naming it and the refresh command.
#
#   cmake -DLIST=build/shared-names.md -DDOC=docs/control-program.md -DSCRIPT=cmake/shared_names.cmake
#         -DSCRATCH=DIR -P shared_names_test.cmake
cmake_minimum_required(VERSION 3.22)

file(READ "${LIST}" built)
foreach(expected "`state/` variables" "`target`," "`mutex_motor`," "`drive/` functions" "`drive_task`,")
  string(FIND "${built}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${LIST}: ${expected} is missing:\n${built}")
  endif()
endforeach()
if(built MATCHES "`_")
  message(FATAL_ERROR "${LIST}: a name with a leading underscore is listed:\n${built}")
endif()

# The page with `target` taken out of its list (not out of the text before it).
file(READ "${DOC}" page)
string(FIND "${page}" "<!-- shared names: begin" list_at)
string(SUBSTRING "${page}" 0 ${list_at} text)
string(SUBSTRING "${page}" ${list_at} -1 listed)
string(REGEX REPLACE "`target`,[ \n]" "" listed "${listed}")
set(page "${text}${listed}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(WRITE "${SCRATCH}/control-program.md" "${page}")
execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=check -DLIST=${LIST} -DDOC=${SCRATCH}/control-program.md
                        "-DREFRESH=refresh-command" -P ${SCRIPT}
                RESULT_VARIABLE failed ERROR_VARIABLE said OUTPUT_VARIABLE said_out)
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT failed)
  message(FATAL_ERROR "the check passed a page that lost `target`")
endif()
foreach(expected "not listed: target" "Refresh the page with: refresh-command")
  string(FIND "${said}${said_out}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check did not say \"${expected}\":\n${said}${said_out}")
  endif()
endforeach()
