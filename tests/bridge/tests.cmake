# A real MCP client (the TypeScript SDK from node_modules) drives the built bridge over stdio.
find_program(VQ_NODE node REQUIRED)
add_test(NAME bridge.mcp_sdk_client
  COMMAND ${VQ_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp_sdk_client.mjs $<TARGET_FILE:velquarion-mcp>)
set_tests_properties(bridge.mcp_sdk_client PROPERTIES LABELS bridge TIMEOUT 120
  ENVIRONMENT "VQ_NODE_MODULES=${VQ_NODE_MODULES}")
