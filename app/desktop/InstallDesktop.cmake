# Runs at install time, after the desktop files have been copied: writes the desktop entry
# with the installed program's full path (the prefix is only known now: cmake --install
# --prefix may change it), and refreshes the MIME and desktop databases of a live
# installation. A staged one (DESTDIR set) leaves that to the package's own triggers.
#
# Set by the install rules before this script: SPECTR_DESKTOP_TEMPLATE, SPECTR_BINDIR,
# SPECTR_DATADIR (the latter two as GNUInstallDirs gives them, relative or absolute).

foreach(_dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${SPECTR_${_dir}}")
    set(_${_dir} "${SPECTR_${_dir}}")
  else()
    set(_${_dir} "${CMAKE_INSTALL_PREFIX}/${SPECTR_${_dir}}")
  endif()
endforeach()

# Exec takes the path quoted; a "%" there would start a field code and must be doubled.
string(REPLACE "%" "%%" _exec "${_BINDIR}/spectr")
file(READ "${SPECTR_DESKTOP_TEMPLATE}" _entry)
string(REPLACE "@SPECTR_EXEC@" "${_exec}" _entry "${_entry}")

set(_apps "$ENV{DESTDIR}${_DATADIR}/applications")
message(STATUS "Installing: ${_apps}/spectr.desktop")
file(MAKE_DIRECTORY "${_apps}")
file(WRITE "${_apps}/spectr.desktop" "${_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_apps}/spectr.desktop")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(_update_mime update-mime-database)
  if(_update_mime)
    execute_process(COMMAND "${_update_mime}" "${_DATADIR}/mime" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(WARNING "update-mime-database ${_DATADIR}/mime failed (${_rc}); .vy2 files are known after the next run")
    endif()
  endif()
  find_program(_update_desktop update-desktop-database)
  if(_update_desktop)
    execute_process(COMMAND "${_update_desktop}" "${_apps}")
  endif()
endif()
