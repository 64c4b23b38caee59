# Shared build settings and helpers for every component.

# ccache through cmake/ccache-launch: paths relative to the tree's top, the working folder not
# hashed, so every clone and build folder on this machine shares one cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/ccache-launch)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/ccache-launch)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Debug)
endif()

add_compile_options(-Wall -Wextra)
if(KESTREL_WERROR)
  add_compile_options(-Werror)
endif()

# Sanitizer builds carry line tables only (-g1, after the build type's -g): a report's stack
# keeps its functions, files and lines, and the tree compiles in about half the time of full
# debug information. KESTREL_FULL_DEBUG_INFO=ON keeps -g, for a debugger's variables.
option(KESTREL_FULL_DEBUG_INFO "Full debug information in sanitizer builds" OFF)
if(KESTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1)
  add_link_options(-fsanitize=address,undefined)
  if(NOT KESTREL_FULL_DEBUG_INFO)
    add_compile_options(-g1)
  endif()
endif()

# The clang stage (scripts/clang-stage): every fuzz target, built with clang's libFuzzer.
# Everything this build compiles carries the fuzzer's coverage instrumentation, so a target
# is guided through the libraries it links as well as through its own sources.
option(KESTREL_FUZZ "Build the fuzz targets (clang and libFuzzer; see scripts/clang-stage)" OFF)
if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
add_library(Kestrel::log4cpp ALIAS PkgConfig::LOG4CPP)

if(KESTREL_TESTS)
  find_package(GTest REQUIRED)
endif()

# Adds every listed subdirectory. A name without a folder (and its CMakeLists.txt) stops
# the configuration: a misspelt or removed folder would otherwise drop its targets and tests
# without a word.
function(kestrel_add_subdirs)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "kestrel_add_subdirs: ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# kestrel_add_plugin(<target> FRAMEWORK talon|vireo SOURCES <files...> [LIBS <targets...>])
# A plug-in module of the server (talon) or media (vireo) framework: <target>.so linked to
# the framework's library, put in the build's plug-in directory of that framework
# (TALON_PLUGIN_BUILD_DIR or VIREO_PLUGIN_BUILD_DIR, what TALON_PLUGIN_DIR or VIREO_PLUGIN_DIR
# names for a run from the build tree) and installed where the framework's loader looks by
# default. Every plug-in target of either framework is listed in the global property
# KESTREL_PLUGIN_TARGETS. talon_add_plugin and vireo_add_plugin name the framework.
function(kestrel_add_plugin target)
  cmake_parse_arguments(P "" "FRAMEWORK" "SOURCES;LIBS" ${ARGN})
  string(TOUPPER "${P_FRAMEWORK}" fw)
  if(NOT DEFINED ${fw}_PLUGIN_BUILD_DIR OR NOT DEFINED ${fw}_PLUGIN_INSTALL_DIR)
    message(FATAL_ERROR "kestrel_add_plugin(${target}): unknown framework '${P_FRAMEWORK}'")
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_FRAMEWORK} ${P_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${${fw}_PLUGIN_BUILD_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${${fw}_PLUGIN_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY KESTREL_PLUGIN_TARGETS ${target})
endfunction()

# talon_add_plugin(<target> SOURCES <files...> [LIBS <targets...>]): a server-framework plug-in.
function(talon_add_plugin target)
  kestrel_add_plugin(${target} FRAMEWORK talon ${ARGN})
endfunction()

# vireo_add_plugin(<target> SOURCES <files...> [LIBS <targets...>]): a media-framework plug-in.
function(vireo_add_plugin target)
  kestrel_add_plugin(${target} FRAMEWORK vireo ${ARGN})
endfunction()

# kestrel_add_gtest(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>])
# One GoogleTest binary registered as one CTest test.
function(kestrel_add_gtest name)
  if(NOT KESTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# kestrel_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [INCLUDES <dirs...>])
# A libFuzzer target, built only with KESTREL_FUZZ. scripts/clang-stage.list names the
# targets the clang stage builds and runs, each with its seed corpus.
function(kestrel_add_fuzzer name)
  if(NOT KESTREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(F_INCLUDES)
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrel_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark binary; CTest runs it once briefly (label "bench") so it keeps building and running.
function(kestrel_add_bench name)
  if(NOT KESTREL_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# kestrel_split_variant_sources(<shared_var> <variant_var> <sources...>)
# The controller's and the A/V SoC's variants of a library differ only where XP_ANDROID is
# tested. A source that tests it, or whose header of the same name does, must compile once
# per variant (<variant_var>); every other one compiles the same either way, so both
# variants can share one object of it (<shared_var>) and the build does not compile it twice.
function(kestrel_split_variant_sources shared_var variant_var)
  set(shared)
  set(variant)
  foreach(src ${ARGN})
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(stem ${src} NAME_WE)
    set(tests_it FALSE)
    foreach(file ${src} ${dir}/${stem}.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "XP_ANDROID")
        if(hits)
          set(tests_it TRUE)
        endif()
      endif()
    endforeach()
    if(tests_it)
      list(APPEND variant ${src})
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  set(${shared_var} ${shared} PARENT_SCOPE)
  set(${variant_var} ${variant} PARENT_SCOPE)
endfunction()
