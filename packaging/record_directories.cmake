# Run first by the install rules: records which of the directories the
# installation puts files in (and the ones above them, up to the root) are
# not there yet, and so are made by it, in DOCDIR/installed-directories
# below the prefix. scripts/uninstall.sh removes those that are empty once
# the files are gone, and never another. A directory an earlier
# installation made, and recorded, stays recorded while it is there.
# UNQEL_INSTALL_DIRECTORIES (relative to the prefix, or absolute) and
# UNQEL_RECORD (relative to the prefix) are set before this script runs.
set(destdir "$ENV{DESTDIR}")
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")

set(candidates "")
foreach(directory IN LISTS UNQEL_INSTALL_DIRECTORIES)
  if(NOT IS_ABSOLUTE "${directory}")
    set(directory "${prefix}/${directory}")
  endif()
  string(REGEX REPLACE "/+$" "" directory "${directory}")
  while(NOT directory STREQUAL "" AND NOT directory STREQUAL "/")
    list(APPEND candidates "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES candidates)

set(record "${destdir}${prefix}/${UNQEL_RECORD}")
set(made "")
if(EXISTS "${record}")
  file(STRINGS "${record}" earlier)
  foreach(directory IN LISTS earlier)
    if(IS_DIRECTORY "${destdir}${directory}")
      list(APPEND made "${directory}")
    endif()
  endforeach()
endif()
foreach(directory IN LISTS candidates)
  if(NOT EXISTS "${destdir}${directory}" AND NOT IS_SYMLINK "${destdir}${directory}")
    list(APPEND made "${directory}")
  endif()
endforeach()
list(REMOVE_DUPLICATES made)
list(SORT made)
set(text "")
foreach(directory IN LISTS made)
  string(APPEND text "${directory}\n")
endforeach()
message(STATUS "Recording: ${record}")
file(WRITE "${record}" "${text}")
