# The method interface of "zqheronk_heron": the method table, the records and the body interface,
# generated from heronMethods.methods by tools/methodgen/methodgen.py into
# ${ZQ_DRIVER_GENERATED_DIR}/objects/codegen/zqheronk/ (included as
# "objects/codegen/zqheronk/heronMethods.h" and "objects/codegen/zqheronk/heronMethodsTable.h").
set(ZQ_METHODGEN ${CMAKE_SOURCE_DIR}/tools/methodgen/methodgen.py CACHE INTERNAL "")
set(methodTable ${CMAKE_CURRENT_LIST_DIR}/heronMethods.methods)
set(methodDir ${ZQ_DRIVER_GENERATED_DIR}/objects/codegen/zqheronk)
set(methodOutputs ${methodDir}/heronMethodsTable.h ${methodDir}/heronMethods.h
    ${methodDir}/heronMethods.cpp)
add_custom_command(
  OUTPUT ${methodOutputs}
  COMMAND ${Python3_EXECUTABLE} ${ZQ_METHODGEN} ${methodTable} --out-dir ${methodDir}
  DEPENDS ${methodTable} ${ZQ_METHODGEN}
  COMMENT "Generating the method interface"
  VERBATIM)
add_custom_target(zqheronk_methods DEPENDS ${methodOutputs})
list(APPEND ZQ_DRIVER_GENERATED ${methodDir}/heronMethods.cpp)
list(APPEND ZQ_DRIVER_DEPENDS zqheronk_methods)
