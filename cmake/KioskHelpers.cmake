# Warnings for project code only; third-party headers come in as system includes.
add_library(kiosk_warnings INTERFACE)
target_compile_options(kiosk_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)

if(KIOSK_SANITIZE)
  add_compile_options(-fsanitize=${KIOSK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KIOSK_SANITIZE})
  if(KIOSK_SANITIZE MATCHES "thread")
    # GCC warns that TSan does not model the fences in Asio's headers; with -Werror that stops the build.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# kiosk_add_test(name SOURCES ... LIBS ... [TSAN | SOAK] [RESOURCE_LOCK lock] [TIMEOUT s])
# TSAN marks tests that run again in the ThreadSanitizer build; SOAK marks the long bounded runs
# (label soak:<name>), which the sanitizer builds leave out.
function(kiosk_add_test name)
  cmake_parse_arguments(ARG "TSAN;SOAK" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kiosk_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  # One label only: gtest_discover_tests loses the separator of a label list. "ctest -L tsan"
  # matches the label as a pattern, so "tsan:<name>" selects the threaded tests and still names them.
  set(label ${name})
  if(ARG_SOAK)
    set(label soak:${name})
  elseif(ARG_TSAN)
    set(label tsan:${name})
    set_property(GLOBAL APPEND PROPERTY KIOSK_TSAN_TESTS ${name})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} LABELS ${label})
endfunction()

# kiosk_add_bench(name SOURCES ... LIBS ...)
function(kiosk_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark kiosk_warnings)
endfunction()

# One target that builds only the tests marked TSAN, for the ThreadSanitizer pass.
function(kiosk_finish_test_targets)
  get_property(tsanTests GLOBAL PROPERTY KIOSK_TSAN_TESTS)
  add_custom_target(kiosk_tsan_tests)
  if(tsanTests)
    add_dependencies(kiosk_tsan_tests ${tsanTests})
  endif()
endfunction()
