# The models' embedded FPGA bitstreams: tools/bitstreamgen/bitstreamgen.py turns each section of
# FpgaBitfiles.table into a synthetic FPGA image (<model>.image, which the tests compare against)
# and its stored LZ4 object (<model>.lz4obj), and writes FpgaBitfileData.h (the lookup's table)
# and FpgaBitfileData.S (the objects, embedded with .incbin). The subsystem profiles the table names
# come from the simulated personality's own code, written by tools/profilegen first
# (<name>.profile). The bitstreams are generated again only when the table, the generator or a
# profile's bytes change.
set(zqBitfileGenerator ${CMAKE_SOURCE_DIR}/tools/bitstreamgen/bitstreamgen.py)
set(zqBitfileTable ${CMAKE_CURRENT_LIST_DIR}/FpgaBitfiles.table)
set(ZQ_BITFILE_DIR ${ZQ_DRIVER_GENERATED_DIR}/source/zqheronk CACHE INTERNAL "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zqBitfileTable})
file(STRINGS ${zqBitfileTable} zqBitfileSections REGEX "^\\[.*\\]")
set(zqBitfileModelFiles "")
foreach(section ${zqBitfileSections})
  string(REGEX REPLACE "^\\[(.*)\\].*" "\\1" model "${section}")
  list(APPEND zqBitfileModelFiles ${ZQ_BITFILE_DIR}/${model}.image ${ZQ_BITFILE_DIR}/${model}.lz4obj)
endforeach()
file(STRINGS ${zqBitfileTable} zqBitfileProfileLines REGEX "^profile *=")
set(zqBitfileProfiles "")
foreach(line ${zqBitfileProfileLines})
  string(REGEX REPLACE "^profile *= *([A-Za-z0-9]+).*" "\\1" name "${line}")
  list(APPEND zqBitfileProfiles ${name})
endforeach()
list(REMOVE_DUPLICATES zqBitfileProfiles)
set(zqBitfileProfileFiles "")
set(zqBitfileProfileArguments "")
foreach(name ${zqBitfileProfiles})
  set(file ${ZQ_BITFILE_DIR}/${name}.profile)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_BITFILE_DIR}
    COMMAND profilegen ${name} ${file}
    DEPENDS profilegen
    COMMENT "Writing the subsystem profile ${name}"
    VERBATIM)
  list(APPEND zqBitfileProfileFiles ${file})
  list(APPEND zqBitfileProfileArguments --profile ${name}=${file})
endforeach()
add_custom_command(
  OUTPUT ${ZQ_BITFILE_DIR}/FpgaBitfileData.h ${ZQ_BITFILE_DIR}/FpgaBitfileData.S
  BYPRODUCTS ${zqBitfileModelFiles}
  COMMAND ${Python3_EXECUTABLE} ${zqBitfileGenerator} --table ${zqBitfileTable}
          --out-dir ${ZQ_BITFILE_DIR} ${zqBitfileProfileArguments}
  DEPENDS ${zqBitfileGenerator} ${zqBitfileTable} ${zqBitfileProfileFiles}
  COMMENT "Generating the embedded FPGA bitstreams"
  VERBATIM)
add_custom_target(zqheronk_bitfiles
  DEPENDS ${ZQ_BITFILE_DIR}/FpgaBitfileData.h ${ZQ_BITFILE_DIR}/FpgaBitfileData.S)
list(APPEND ZQ_DRIVER_GENERATED ${ZQ_BITFILE_DIR}/FpgaBitfileData.S)
list(APPEND ZQ_DRIVER_DEPENDS zqheronk_bitfiles)
