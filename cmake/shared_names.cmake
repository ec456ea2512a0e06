# The names a control program must not define: every global name with C linkage that the
# modules' library defines (the shared state's variables, the modules' functions), read from
# the library's object files with nm. A control program that defines one of them again does
# not link ("multiple definition of ..."). The list is kept in docs/control-program.md between
# the two marker lines below; the build writes it fresh, a test compares the two.
#
#   cmake -DMODE=list -DNM=nm -DOBJECTS_FILE=F -DBINARY_DIR=D -DOUTPUT=O -P shared_names.cmake
#       writes the list of the objects named in F (one path a line, under D) to O
#   cmake -DMODE=check -DLIST=O -DDOC=docs/control-program.md -DREFRESH=CMD -P shared_names.cmake
#       fails, naming the names that differ and the command CMD that refreshes the page,
#       when the page's list is not O
#   cmake -DMODE=update -DLIST=O -DDOC=docs/control-program.md -P shared_names.cmake
#       puts O into the page between the markers
#
# Left out: names beginning with an underscore (the compiler's and the sanitizers' own, and
# C++ names, which are mangled) and weak definitions (inline C++ functions), which a program
# may define again.
cmake_minimum_required(VERSION 3.22)

set(begin_marker "<!-- shared names: begin (written by the build; do not edit by hand) -->")
set(end_marker "<!-- shared names: end -->")
set(line_width 96)

# Appends `words` (a list) to `text` as one bullet "- LABEL: `a`, `b`, ...", its lines held to
# line_width, continued with two spaces.
function(append_bullet text_var label words)
  set(text "${${text_var}}")
  set(line "- ${label}:")
  list(LENGTH words count)
  set(i 0)
  foreach(word IN LISTS words)
    math(EXPR i "${i} + 1")
    set(item "`${word}`")
    if(i LESS count)
      string(APPEND item ",")
    endif()
    string(LENGTH "${line} ${item}" len)
    if(len GREATER line_width)
      string(APPEND text "${line}\n")
      set(line "  ${item}")
    else()
      string(APPEND line " ${item}")
    endif()
  endforeach()
  string(APPEND text "${line}\n")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# The page's text between the markers (markers left out), in `out`; fails when they are not
# both there once, in order.
function(read_doc_list doc out before_var after_var)
  file(READ "${doc}" page)
  string(FIND "${page}" "${begin_marker}\n" b)
  string(FIND "${page}" "${end_marker}" e)
  if(b LESS 0 OR e LESS b)
    message(FATAL_ERROR "${doc}: the shared names markers are missing:\n  ${begin_marker}\n  ${end_marker}")
  endif()
  string(LENGTH "${begin_marker}\n" blen)
  math(EXPR start "${b} + ${blen}")
  math(EXPR len "${e} - ${start}")
  string(SUBSTRING "${page}" ${start} ${len} listed)
  string(SUBSTRING "${page}" 0 ${start} before)
  string(SUBSTRING "${page}" ${e} -1 after)
  set(${out} "${listed}" PARENT_SCOPE)
  set(${before_var} "${before}" PARENT_SCOPE)
  set(${after_var} "${after}" PARENT_SCOPE)
endfunction()

# The backquoted names of a list text.
function(names_of text out)
  string(REGEX MATCHALL "`[A-Za-z0-9_]+`" found "${text}")
  list(TRANSFORM found REPLACE "`" "")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "list")
  file(STRINGS "${OBJECTS_FILE}" objects)
  if(NOT objects)
    message(FATAL_ERROR "${OBJECTS_FILE}: no object files")
  endif()
  execute_process(COMMAND "${NM}" -A -P -g --defined-only ${objects}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_VARIABLE nm_error)
  if(failed)
    message(FATAL_ERROR "${NM} failed: ${nm_error}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(folders)
  foreach(entry IN LISTS symbols)
    # "OBJECT: NAME TYPE VALUE SIZE"; the types of strong global definitions: code (T),
    # data (D, G), read-only data (R), zeroed data (B, S), common (C).
    if(NOT entry MATCHES "^(.*\\.o): ([A-Za-z][A-Za-z0-9_]*) ([BCDGRST])( |$)")
      continue()
    endif()
    set(object "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(type "${CMAKE_MATCH_3}")
    # BINARY_DIR/FOLDER/.../CMakeFiles/TARGET.dir/FILE.o: the module's folder, FOLDER.
    file(RELATIVE_PATH rel "${BINARY_DIR}" "${object}")
    string(REGEX REPLACE "/.*$" "" folder "${rel}")
    if(type STREQUAL "T")
      set(kind functions)
    else()
      set(kind variables)
    endif()
    list(APPEND folders "${folder}")
    list(APPEND names_${folder}_${kind} "${name}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  # The shared state first, then the modules' folders in alphabetical order.
  list(SORT folders)
  if("state" IN_LIST folders)
    list(REMOVE_ITEM folders state)
    list(PREPEND folders state)
  endif()
  set(text "")
  foreach(folder IN LISTS folders)
    foreach(kind variables functions)
      set(words ${names_${folder}_${kind}})
      if(NOT words)
        continue()
      endif()
      list(REMOVE_DUPLICATES words)
      list(SORT words CASE INSENSITIVE)
      list(LENGTH words n)
      append_bullet(text "`${folder}/` ${kind} (${n})" "${words}")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
elseif(MODE STREQUAL "check")
  file(READ "${LIST}" built)
  read_doc_list("${DOC}" listed before after)
  if(NOT listed STREQUAL built)
    names_of("${built}" built_names)
    names_of("${listed}" listed_names)
    set(new ${built_names})
    list(REMOVE_ITEM new ${listed_names})
    set(gone ${listed_names})
    list(REMOVE_ITEM gone ${built_names})
    list(JOIN new " " new)
    list(JOIN gone " " gone)
    if(new OR gone)
      set(what "  defined by the library, not listed: ${new}\n  listed, not defined by the library: ${gone}\n")
    else()
      set(what "  the same names, grouped or ordered otherwise\n")
    endif()
    message(FATAL_ERROR "${DOC}: the list of shared names differs from the modules' library.\n"
                        "${what}Refresh the page with: ${REFRESH}")
  endif()
elseif(MODE STREQUAL "update")
  file(READ "${LIST}" built)
  read_doc_list("${DOC}" listed before after)
  if(NOT listed STREQUAL built)
    file(WRITE "${DOC}" "${before}${built}${after}")
    message(STATUS "${DOC}: shared names written")
  endif()
else()
  message(FATAL_ERROR "shared_names.cmake: MODE must be list, check or update")
endif()
