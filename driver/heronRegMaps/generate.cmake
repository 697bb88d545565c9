# Register maps: every table file (*.regmap) below driver/, kept next to the code that uses it,
# becomes a generated class in ${ZQ_DRIVER_GENERATED_DIR}/<the table's folder below driver/>/,
# included as "<folder>/<table name>.h" (driver/heronRegMaps/HeronRegMap.regmap gives
# "heronRegMaps/HeronRegMap.h"). tools/regmapgen/regmapgen.py describes the table format and the
# naming rule of the generated classes.
set(ZQ_REGMAPGEN ${CMAKE_SOURCE_DIR}/tools/regmapgen/regmapgen.py CACHE INTERNAL "")

# zq_generate_regmap(<table> OUTPUT_DIR <dir> SOURCES_VAR <variable>)
# Generates <dir>/<table name>.h and .cpp at build time and appends both to <variable> in the
# caller's scope. Usable from any CMakeLists.txt processed after driver/ (tests, benchmarks).
function(zq_generate_regmap table)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;SOURCES_VAR" "" ${ARGN})
  get_filename_component(table ${table} ABSOLUTE)
  get_filename_component(stem ${table} NAME_WE)
  set(header ${ARG_OUTPUT_DIR}/${stem}.h)
  set(source ${ARG_OUTPUT_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${Python3_EXECUTABLE} ${ZQ_REGMAPGEN} ${table} --out-dir ${ARG_OUTPUT_DIR}
    DEPENDS ${table} ${ZQ_REGMAPGEN}
    COMMENT "Generating register map ${stem}"
    VERBATIM)
  set(${ARG_SOURCES_VAR} ${${ARG_SOURCES_VAR}} ${header} ${source} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE regmapTables CONFIGURE_DEPENDS ${ZQ_DRIVER_DIR}/*.regmap)
foreach(table ${regmapTables})
  file(RELATIVE_PATH relative ${ZQ_DRIVER_DIR} ${table})
  get_filename_component(folder ${relative} DIRECTORY)
  zq_generate_regmap(${table} OUTPUT_DIR ${ZQ_DRIVER_GENERATED_DIR}/${folder}
                     SOURCES_VAR ZQ_DRIVER_GENERATED)
endforeach()
