# The command router, its argument taking and result writing (pure C++), and the real command
# bodies, which forward to the speech and update libraries.
add_library(velmo_router STATIC
    ${CMAKE_CURRENT_LIST_DIR}/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/router.cpp
)
target_link_libraries(velmo_router PUBLIC velmo_common velmo_speech velmo_update
                      PRIVATE simdjson::simdjson)
