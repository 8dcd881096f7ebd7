# Build rules shared by every subsystem: warnings, sanitizers, the Windows runtime
# linkage, and the two helpers ws_library() and ws_test().

set(WS_SANITIZE "" CACHE STRING "Sanitizers for the native build (address;undefined or thread)")
option(WS_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)

if(WIN32)
  # Import system DLLs only: the GCC runtimes and winpthread are linked in.
  set(WS_WIN_LINK_FLAGS -static -static-libgcc -static-libstdc++)
else()
  set(WS_WIN_LINK_FLAGS "")
endif()

add_compile_options(-Wall -Wextra -Werror -Wno-unknown-pragmas)
if(WS_SANITIZE)
  list(JOIN WS_SANITIZE "," _ws_san)
  add_compile_options(-fsanitize=${_ws_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_ws_san})
endif()

if(CMAKE_CROSSCOMPILING)
  # Windows test binaries run under Wine in one private prefix per test run:
  # the wine_prefix fixture makes it fresh and stops its wineserver at the end.
  set(WS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  add_test(NAME wine_prefix_up COMMAND ${CMAKE_BINARY_DIR}/wine-run --make-prefix)
  set_tests_properties(wine_prefix_up PROPERTIES FIXTURES_SETUP wine_prefix)
  add_test(NAME wine_prefix_down COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop-prefix)
  set_tests_properties(wine_prefix_down PROPERTIES FIXTURES_CLEANUP wine_prefix)
endif()

# ws_library(NAME SRCS files... DEPS targets...)
function(ws_library name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SRCS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(WS_FUZZ)
    # Coverage instrumentation for our own code; the fuzz targets link the
    # fuzzer's driver (tests/fuzz).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# ws_test(NAME [NATIVE_ONLY|WINDOWS_ONLY] SRCS files... DEPS targets...)
# NATIVE_ONLY marks tests that need a stand-in told to fail, which only the Linux
# platform layer offers; WINDOWS_ONLY marks tests of the real DLL and the real
# graph objects under Wine. Every test registers as one CTest case running all its
# gtests.
function(ws_test name)
  cmake_parse_arguments(A "NATIVE_ONLY;WINDOWS_ONLY" "" "SRCS;DEPS" ${ARGN})
  if((A_NATIVE_ONLY AND WIN32) OR (A_WINDOWS_ONLY AND NOT WIN32))
    return()
  endif()
  add_executable(${name} ${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ws_test_support)
  target_link_options(${name} PRIVATE ${WS_WIN_LINK_FLAGS})
  add_test(NAME ${name} COMMAND ${name})
  if("thread" IN_LIST WS_SANITIZE)
    # A race or a lock-order inversion fails the test at the first report.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()
