# Build rules shared by every subsystem: warnings, sanitizers, the Windows runtime
# linkage, and the helpers ws_library(), ws_test() and ws_script_test().

set(WS_SANITIZE "" CACHE STRING "Sanitizers for the native build (address;undefined or thread)")
option(WS_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)

if(WIN32)
  # Import system DLLs only: the GCC runtimes and winpthread are linked in.
  set(WS_WIN_LINK_FLAGS -static -static-libgcc -static-libstdc++)
else()
  set(WS_WIN_LINK_FLAGS "")
endif()

# Natively, the flat API also builds as a shared library (api/), which the
# bindings' tests load: its code, and so every library's, is position-independent.
# The presets whose figures compare code between commits (bench) or that run each
# test as a program of its own (memcheck) leave it out.
if(NOT WIN32 AND NOT WS_FUZZ)
  option(WS_SHARED_LIBRARY "Build libwavsource.so and test the bindings against it" ON)
else()
  set(WS_SHARED_LIBRARY OFF)
endif()
if(WS_SHARED_LIBRARY)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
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
# A subsystem uses only those above it in the top-level CMakeLists.txt: each of
# the project's own DEPS must be defined already.
function(ws_library name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  foreach(dep ${A_DEPS})
    if(dep MATCHES "^ws_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${name} depends on ${dep}, which is not above it in the top-level "
                          "CMakeLists.txt: the dependencies go one way")
    endif()
  endforeach()
  add_library(${name} STATIC ${A_SRCS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(WS_FUZZ)
    # Coverage instrumentation for our own code; the fuzz targets link the
    # fuzzer's driver (tests/fuzz).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# ws_heap_metered(NAME): the native program NAME counts the heap blocks its own code
# takes (bench/heap_meter.h), through wrappers of the allocation calls.
function(ws_heap_metered name)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/heap_meter.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_options(${name} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc
    -Wl,--wrap=aligned_alloc -Wl,--wrap=free)
endfunction()

# Test names. A CTest case is named <folder>_<file>: the folder under tests/ that
# registers it and the name of the file it runs, without extension, as in
# tests/pin/pin_base_test.cpp -> pin_pin_base_test, so that `ctest -R '^pin_'`
# runs exactly the tests in tests/pin/. A file run once per row of a table (a
# script with arguments, a host per idiom) adds _<row>. A test program carries
# its test's name. ws_test() and ws_script_test() derive the names, so they cannot
# drift from the files; set_tests_properties() then fails on a stale name.
# ws_test_name(VAR FILE [ROW]) puts the name for FILE (and ROW) into VAR.
function(ws_test_name var file)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  get_filename_component(stem ${file} NAME_WE)
  set(name ${folder}_${stem})
  if(ARGC GREATER 2)
    set(name ${name}_${ARGV2})
  endif()
  set(${var} ${name} PARENT_SCOPE)
endfunction()

# Links the test program to the main that fits it: the counted one when the
# program, through anything it links, has the object model (ws_base). Called once
# every target is defined.
function(_ws_link_test_main program)
  set(seen "")
  get_target_property(todo ${program} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t STREQUAL "ws_base")
      target_link_libraries(${program} PRIVATE ws_test_main_counted)
      return()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND todo ${libs})
    endif()
  endwhile()
  target_link_libraries(${program} PRIVATE ws_test_main)
endfunction()

# ws_test([NATIVE_ONLY|WINDOWS_ONLY] SRCS test_file helpers... DEPS targets...)
# One test program, running all the gtests of its test file (the first of SRCS),
# and one CTest case, both named after that file as above.
# NATIVE_ONLY marks tests that need a stand-in told to fail, which only the Linux
# platform layer offers; WINDOWS_ONLY marks tests of the real DLL and the real
# graph objects under Wine. A program that links the object model gets the shared
# main whose listener fails any test that leaves the live-object count or the
# task-memory blocks in use changed (natively the kernel handles, views and
# threads too); the others get the plain main
# (the Wine tests that load the DLL check the module's count their own way).
function(ws_test)
  cmake_parse_arguments(A "NATIVE_ONLY;WINDOWS_ONLY" "" "SRCS;DEPS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ws_test: unexpected ${A_UNPARSED_ARGUMENTS} (the name comes from the file)")
  endif()
  if((A_NATIVE_ONLY AND WIN32) OR (A_WINDOWS_ONLY AND NOT WIN32))
    return()
  endif()
  list(GET A_SRCS 0 test_file)
  ws_test_name(name ${test_file})
  add_executable(${name} ${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ws_test_support)
  # A deferred call expands its arguments when it runs: the name goes in as text.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _ws_link_test_main [[${name}]])")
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

# ws_script_test(SCRIPT file [ROW row] ARGS arguments...): a bash script as a
# CTest case, named after the script (and the row). SCRIPT is relative to the
# calling folder or absolute.
function(ws_script_test)
  cmake_parse_arguments(A "" "SCRIPT;ROW" "ARGS" ${ARGN})
  ws_test_name(name ${A_SCRIPT} ${A_ROW})
  get_filename_component(script ${A_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND bash ${script} ${A_ARGS})
endfunction()

# ws_foreign_runtime(PRELOAD_VAR ENV_VAR): for a test that loads the native shared
# library (libwavsource.so) into another language's runtime, Python or Mono.
# A sanitized library needs its sanitizer's runtime first in the process:
# PRELOAD_VAR gets that runtime (or nothing), to preload into the interpreter.
# ENV_VAR gets the test's environment: the library's path, no leak detection (the
# interpreters' own blocks left at exit are not ours to judge; the bindings' tests
# check the library's own counts instead) and a race failing the run.
function(ws_foreign_runtime preload_var env_var)
  set(preload "")
  foreach(sanitizer address thread)
    if(sanitizer IN_LIST WS_SANITIZE)
      string(REPLACE address asan runtime ${sanitizer})
      string(REPLACE thread tsan runtime ${runtime})
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                      OUTPUT_VARIABLE preload OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endforeach()
  set(${preload_var} "${preload}" PARENT_SCOPE)
  set(${env_var} WAVSOURCE_LIBRARY=$<TARGET_FILE:ws_api_shared> ASAN_OPTIONS=detect_leaks=0
      TSAN_OPTIONS=halt_on_error=1:exitcode=66 PARENT_SCOPE)
endfunction()
