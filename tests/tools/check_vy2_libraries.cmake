# vy2 hosts the session without a window: the program must not need Qt Widgets.
#   cmake -DVY2=<path of vy2> -P check_vy2_libraries.cmake
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${VY2}" RESOLVED_DEPENDENCIES_VAR _resolved
     UNRESOLVED_DEPENDENCIES_VAR _unresolved)
set(_all ${_resolved} ${_unresolved})
list(FILTER _all INCLUDE REGEX "Qt6?Widgets")
if(_all)
  message(FATAL_ERROR "vy2 links the window's toolkit: ${_all}")
endif()
message(STATUS "vy2 needs no Qt Widgets")
