# JPEG decoding and the material's texture step; the images are written by
# the test itself, so no display and no fixtures are needed.
plexa_unit_test(texture_test SOURCES texture_test.cpp LIBS plexa_texture)
