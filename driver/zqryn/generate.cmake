# The compiled trigger-routing topology: constant tables generated from the rules file.
set(zqrynTopologyGenerator ${CMAKE_SOURCE_DIR}/tools/topologygen/topologygen.py)
set(zqrynTopologyRules ${CMAKE_CURRENT_LIST_DIR}/heronTriggerRouting_3a/heronTriggerRouting_3a.rules)
set(zqrynTopologyInclude zqryn/heronTriggerRouting_3a/topologyData.h)
set(zqrynTopologyHeader ${ZQ_DRIVER_GENERATED_DIR}/${zqrynTopologyInclude})
set(zqrynTopologySource ${ZQ_DRIVER_GENERATED_DIR}/zqryn/heronTriggerRouting_3a/topologyData.cpp)
add_custom_command(
  OUTPUT ${zqrynTopologyHeader} ${zqrynTopologySource}
  COMMAND ${Python3_EXECUTABLE} ${zqrynTopologyGenerator}
          --rules ${zqrynTopologyRules}
          --header ${zqrynTopologyHeader}
          --source ${zqrynTopologySource}
          --include ${zqrynTopologyInclude}
  DEPENDS ${zqrynTopologyGenerator} ${zqrynTopologyRules}
  COMMENT "Generating the trigger-routing topology"
  VERBATIM)
add_custom_target(zqryn_topology DEPENDS ${zqrynTopologyHeader} ${zqrynTopologySource})
list(APPEND ZQ_DRIVER_GENERATED ${zqrynTopologySource})
list(APPEND ZQ_DRIVER_DEPENDS zqryn_topology)
