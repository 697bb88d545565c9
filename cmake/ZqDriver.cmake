# Builds the driver as one relocatable object: every source compiled freestanding, the static
# constructors collected between two null words, and every symbol but the entry made local.

# -fno-gnu-unique: constant class members in headers (the register maps' declarations) become
# weak symbols that the object can make local, not loader-unique globals.
set(ZQ_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-common -fcheck-new
  -fno-strict-aliasing -mgeneral-regs-only)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Inline variables (the register maps' constant declarations) as weak symbols, which the link
  # makes local like every other; unique globals would stay global. Clang (the fuzzing build)
  # makes no unique globals and has no loop-pattern pass to turn off.
  list(APPEND ZQ_FREESTANDING_FLAGS -fno-tree-loop-distribute-patterns -fno-gnu-unique)
endif()
set(ZQ_KERNEL_FLAGS -fno-pic -fno-pie -mcmodel=kernel -mno-red-zone)
set(ZQ_HOST_OBJECT_FLAGS -fpie -include ${CMAKE_CURRENT_LIST_DIR}/hostObjectVisibility.h)

# The LZ4 library's block decompression is linked into the object: its one archive member that
# holds it (lz4.o; the frame, HC and file layers are not needed) is taken from the system's static
# archive. What it calls (memcpy, memmove, memset, calloc, free, __stack_chk_fail) the object's
# run time defines over TOK.
find_library(ZQ_LZ4_ARCHIVE NAMES liblz4.a REQUIRED)
find_path(ZQ_LZ4_INCLUDE_DIR lz4.h REQUIRED)
set(ZQ_LZ4_OBJECT ${CMAKE_BINARY_DIR}/lz4/lz4.o)
add_custom_command(
  OUTPUT ${ZQ_LZ4_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lz4
  COMMAND ${CMAKE_AR} x ${ZQ_LZ4_ARCHIVE} lz4.o
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lz4
  DEPENDS ${ZQ_LZ4_ARCHIVE}
  COMMENT "Taking lz4.o from ${ZQ_LZ4_ARCHIVE}"
  VERBATIM)
add_custom_target(zq_lz4_object DEPENDS ${ZQ_LZ4_OBJECT})

# zq_add_driver_object(NAME <name> FLAVOUR kernel|host [DATA_FIRST_SOURCES ...] CTOR_SOURCES ...
#                      SOURCES ...)
# The data-first sources (the PCI identity table) are linked before everything, so their data
# starts the object's writable data; then the constructor sources, in the order given (the array
# runs last to first).
function(zq_add_driver_object)
  cmake_parse_arguments(ARG "" "NAME;FLAVOUR" "DATA_FIRST_SOURCES;CTOR_SOURCES;SOURCES;INCLUDES"
                        ${ARGN})
  if(ARG_FLAVOUR STREQUAL "kernel")
    set(flavourFlags ${ZQ_KERNEL_FLAGS})
  else()
    set(flavourFlags ${ZQ_HOST_OBJECT_FLAGS})
  endif()
  set(parts begin ctors rest end)
  if(ARG_DATA_FIRST_SOURCES)
    set(parts first ${parts})
    set(first_SOURCES ${ARG_DATA_FIRST_SOURCES})
  endif()
  set(begin_SOURCES ${ZQ_DRIVER_DIR}/zqveld/protons/driver/staticConstructorsBegin.S)
  set(ctors_SOURCES ${ARG_CTOR_SOURCES})
  set(rest_SOURCES ${ARG_SOURCES})
  set(end_SOURCES ${ZQ_DRIVER_DIR}/zqveld/protons/driver/staticConstructorsEnd.S)
  set(objects "")
  set(partTargets "")
  foreach(part ${parts})
    set(target ${ARG_NAME}_${part})
    add_library(${target} OBJECT ${${part}_SOURCES})
    target_include_directories(${target} PRIVATE ${ZQ_DRIVER_INCLUDES} ${ARG_INCLUDES})
    target_compile_options(${target} PRIVATE ${ZQ_FREESTANDING_FLAGS} ${flavourFlags})
    if(ARG_FLAVOUR STREQUAL "kernel" AND ZQ_SANITIZE)
      # The product object is never instrumented.
      target_compile_options(${target} PRIVATE -fno-sanitize=all)
    endif()
    if(ZQ_DRIVER_DEPENDS)
      add_dependencies(${target} ${ZQ_DRIVER_DEPENDS})
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
    list(APPEND partTargets ${target})
    if(part STREQUAL "rest")
      list(APPEND objects ${ZQ_LZ4_OBJECT})
    endif()
  endforeach()
  set(output ${CMAKE_BINARY_DIR}/${ARG_NAME}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_LINKER} -r -o ${output}.raw ${objects}
    COMMAND ${ZQ_OBJCOPY}
            --rename-section .init_array=.zqveld_ctors,alloc,load,data,contents
            --remove-section=.eh_frame --remove-section=.rela.eh_frame
            --remove-section=.comment
            --keep-global-symbol=nZQVELD200_driverEntry
            ${output}.raw ${output}
    DEPENDS ${objects} zq_lz4_object ${partTargets}
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Linking driver object ${ARG_NAME}.o")
  add_custom_target(${ARG_NAME} ALL DEPENDS ${output})
  set_property(TARGET ${ARG_NAME} PROPERTY ZQ_OBJECT_FILE ${output})
endfunction()

# Links a driver object into a host program (tests, zqhost).
function(zq_link_driver_object target objectTarget)
  get_property(objectFile TARGET ${objectTarget} PROPERTY ZQ_OBJECT_FILE)
  set_source_files_properties(${objectFile} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${objectFile})
  add_dependencies(${target} ${objectTarget})
endfunction()
