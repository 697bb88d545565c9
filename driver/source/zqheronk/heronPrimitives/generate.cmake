# The clock chip's bring-up programme of each model: constant tables generated from the
# programme's table file and the chip map's reset values.
set(lmkProgrammeGenerator ${CMAKE_SOURCE_DIR}/tools/lmkprogrammegen/lmkprogrammegen.py)
set(lmkProgrammeTable ${CMAKE_CURRENT_LIST_DIR}/Lmk04828Programme.table)
set(lmkProgrammeMap ${ZQ_DRIVER_DIR}/heronRegMaps/chips/Lmk04828RegMap.regmap)
set(lmkProgrammeInclude source/zqheronk/heronPrimitives/Lmk04828Programme.h)
set(lmkProgrammeHeader ${ZQ_DRIVER_GENERATED_DIR}/${lmkProgrammeInclude})
set(lmkProgrammeSource ${ZQ_DRIVER_GENERATED_DIR}/source/zqheronk/heronPrimitives/Lmk04828Programme.cpp)
add_custom_command(
  OUTPUT ${lmkProgrammeHeader} ${lmkProgrammeSource}
  COMMAND ${Python3_EXECUTABLE} ${lmkProgrammeGenerator}
          --table ${lmkProgrammeTable} --regmap-table ${lmkProgrammeMap}
          --regmapgen ${CMAKE_SOURCE_DIR}/tools/regmapgen
          --header ${lmkProgrammeHeader} --source ${lmkProgrammeSource}
          --include ${lmkProgrammeInclude}
  DEPENDS ${lmkProgrammeGenerator} ${lmkProgrammeTable} ${lmkProgrammeMap}
          ${CMAKE_SOURCE_DIR}/tools/regmapgen/regmapgen.py
  COMMENT "Generating the clock chip's bring-up programme"
  VERBATIM)
add_custom_target(zqheronk_lmk_programme DEPENDS ${lmkProgrammeHeader} ${lmkProgrammeSource})
list(APPEND ZQ_DRIVER_GENERATED ${lmkProgrammeSource})
list(APPEND ZQ_DRIVER_DEPENDS zqheronk_lmk_programme)
