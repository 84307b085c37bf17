include("${CMAKE_CURRENT_LIST_DIR}/layering.cmake")

# velarn_layer_includes(TARGET FOLDER): TARGET sees the headers of FOLDER and of the
# folders on FOLDER's row, included by path from src/ ("html/document.h"), and no
# others. The include root is a folder in the build tree holding a link to each of
# those source folders.
function(velarn_layer_includes target folder)
  if(NOT folder IN_LIST VELARN_LAYERS)
    message(FATAL_ERROR "${folder} is not a layer (cmake/layering.cmake)")
  endif()
  string(REPLACE "/" "_" key "${folder}")
  set(root "${CMAKE_BINARY_DIR}/layers/${key}")
  if(NOT EXISTS "${root}/.complete")
    file(REMOVE_RECURSE "${root}")
    foreach(visible IN LISTS folder VELARN_LAYER_${folder})
      get_filename_component(parent "${root}/${visible}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${visible}" "${root}/${visible}" SYMBOLIC)
    endforeach()
    file(WRITE "${root}/.complete" "")
  endif()
  target_include_directories(${target} PRIVATE "${root}")
endfunction()

# velarn_library(NAME [DIR folder] [LIBS lib...]): the static library velarn_NAME from
# every .cpp under src/DIR (default NAME; globbed, so adding a file needs no CMake
# edit). It links exactly the libraries of its folder's row and sees only their
# headers; nothing of that propagates to the libraries that link it.
function(velarn_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${ARG_DIR}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "src/${ARG_DIR} holds no .cpp file")
  endif()
  add_library(velarn_${name} STATIC ${sources})
  velarn_layer_includes(velarn_${name} ${ARG_DIR})
  velarn_warnings(velarn_${name})
  foreach(dep IN LISTS VELARN_LAYER_${ARG_DIR})
    string(REPLACE "/" "_" dep "${dep}")
    target_link_libraries(velarn_${name} PUBLIC velarn_${dep})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(velarn_${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# velarn_unit_tests(FOLDER [LIBS lib...]): one GoogleTest binary from tests/unit/FOLDER,
# which sees and links only FOLDER's row (and the test support headers under tests/).
function(velarn_unit_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" target "unit_${folder}")
  add_executable(${target} ${sources})
  velarn_warnings(${target})
  if(folder IN_LIST VELARN_LAYERS)
    velarn_layer_includes(${target} ${folder})
    string(REPLACE "/" "_" lib "velarn_${folder}")
    target_link_libraries(${target} PRIVATE ${lib})
  endif()
  target_link_libraries(${target} PRIVATE velarn_test_support ${ARG_LIBS} GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT
    "VELARN_CONFORMANCE_DIR=${VELARN_SHARED_DIR}/conformance;VELARN_CORPUS_DIR=${VELARN_SHARED_DIR}/corpus")
endfunction()
