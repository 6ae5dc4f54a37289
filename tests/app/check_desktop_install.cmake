# Installs the desktop component of the build BUILD into a fresh prefix PREFIX and checks that a
# file manager would open .vy2 files with the installed program: the entry runs it with the one
# file, the MIME type claims the extension, and (where update-mime-database exists) the MIME
# database built from our package maps *.vy2 to that type.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" --component desktop
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}")
endif()

function(expect_in file text)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} lacks \"${text}\":\n${content}")
  endif()
endfunction()

set(entry "${PREFIX}/share/applications/spectr.desktop")
foreach(f "${entry}" "${PREFIX}/share/mime/packages/vysk-vy2.xml"
          "${PREFIX}/share/icons/hicolor/scalable/apps/spectr.svg")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

expect_in("${entry}" "\nExec=\"${PREFIX}/bin/spectr\" %f\n")
expect_in("${entry}" "\nMimeType=application/x-vysk-vy2;\n")
expect_in("${entry}" "\nType=Application\n")
expect_in("${PREFIX}/share/mime/packages/vysk-vy2.xml" "<glob pattern=\"*.vy2\"/>")

# The entry as the desktop's menus read it (desktop-file-utils; scripts/deps installs it for the
# package check): errors fail, hints do not.
find_program(desktop_validate desktop-file-validate)
if(desktop_validate)
  execute_process(COMMAND "${desktop_validate}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate rejects ${entry}:\n${out}")
  endif()
endif()

find_program(update_mime update-mime-database)
if(update_mime)
  expect_in("${PREFIX}/share/mime/globs2" "application/x-vysk-vy2:*.vy2")
endif()
file(REMOVE_RECURSE "${PREFIX}")
