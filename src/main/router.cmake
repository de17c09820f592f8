# The command router and its argument taking (pure C++), and the real command bodies.
add_library(velmo_router STATIC
    ${CMAKE_CURRENT_LIST_DIR}/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/router.cpp
)
# The router needs only the download slot's header from the update area, not its library.
target_link_libraries(velmo_router PUBLIC velmo_common PRIVATE simdjson::simdjson)

# The bodies forward to the speech and update libraries, so they build once those exist.
if(TARGET velmo_speech AND TARGET velmo_update)
    add_library(velmo_native_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/native_commands.cpp)
    target_link_libraries(velmo_native_commands PUBLIC velmo_router velmo_speech velmo_update)
endif()
