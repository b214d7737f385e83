set(CMAKE_C_COMPILER   ${KELP_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELP_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KELP_TRIPLE}-windres)
set(KELP_WIDL          ${KELP_TRIPLE}-widl)
set(KELP_OBJDUMP       ${KELP_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${KELP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test programs are Windows executables: CTest runs them through Wine, each
# width by its own loader. The wine launcher is the 32-bit loader; a 64-bit
# program given to it is started again by the 64-bit one, a second start
# that can fail on its own ("Application could not be started").
if(KELP_TRIPLE MATCHES "^x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
