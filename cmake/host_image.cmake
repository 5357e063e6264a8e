# kiv_boot_image(TARGET FUNCTION WHAT FILES...): adds to TARGET the boot image
# of a host program (make_boot_image --boot): the library's and FILES' top
# levels (paths below the source folder, evaluated in this order) evaluated
# at build time, the image holding the values they leave, so that start-up
# evaluates nothing; kiv::boot_image::FUNCTION() returns it.
function(kiv_boot_image target function what)
  set(files ${ARGN})
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE paths)
  set(image ${PROJECT_BINARY_DIR}/generated/${function}_image.cpp)
  add_custom_command(
    OUTPUT ${image}
    COMMAND make_boot_image --boot ${image} ${function} ${PROJECT_SOURCE_DIR} ${files}
    DEPENDS make_boot_image ${paths}
    COMMENT "Making ${what}"
    VERBATIM)
  target_sources(${target} PRIVATE ${image})
endfunction()
