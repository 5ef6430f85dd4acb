// SPDX-License-Identifier: GPL-3.0-or-later
/*  Stands in for libpng and libjpeg in the Windows build: Debian's JUCE compiles juce_graphics
    against the system's copies of both, and Debian has no mingw-w64 build of either. The scanner
    never reads or writes an image, so each loader only has to fail cleanly if it is ever reached:
    - PNG: no read or write structure can be created, so reading gives an empty image and writing
      returns false.
    - JPEG: reading the header reports a fatal error to JUCE's handler, so reading gives an empty
      image. JUCE's JPEG writer cannot be made to fail: it reports success and writes nothing.
    Every other entry point exists only so that juce_graphics links, and is never reached.
*/

#include <stdio.h>
#include <stdlib.h>
#include <setjmp.h>
#include <png.h>
#include <jpeglib.h>

/* libpng */

png_structp png_create_read_struct (png_const_charp v, png_voidp e, png_error_ptr f, png_error_ptr w) { return NULL; }
png_structp png_create_write_struct (png_const_charp v, png_voidp e, png_error_ptr f, png_error_ptr w) { return NULL; }
png_infop png_create_info_struct (png_const_structrp p) { return NULL; }
void png_destroy_read_struct (png_structpp p, png_infopp i, png_infopp e) {}
void png_destroy_write_struct (png_structpp p, png_infopp i) {}

jmp_buf* png_set_longjmp_fn (png_structrp p, png_longjmp_ptr f, size_t s) { abort(); }
png_voidp png_get_io_ptr (png_const_structrp p) { abort(); }
png_uint_32 png_get_valid (png_const_structrp p, png_const_inforp i, png_uint_32 f) { abort(); }
png_uint_32 png_get_IHDR (png_const_structrp p, png_const_inforp i, png_uint_32* w, png_uint_32* h,
                          int* b, int* c, int* il, int* cm, int* fm) { abort(); }
png_uint_32 png_get_tRNS (png_const_structrp p, png_inforp i, png_bytep* a, int* n, png_color_16p* c) { abort(); }
void png_set_error_fn (png_structrp p, png_voidp e, png_error_ptr f, png_error_ptr w) { abort(); }
void png_set_read_fn (png_structrp p, png_voidp io, png_rw_ptr f) { abort(); }
void png_set_write_fn (png_structrp p, png_voidp io, png_rw_ptr f, png_flush_ptr fl) { abort(); }
void png_set_IHDR (png_const_structrp p, png_inforp i, png_uint_32 w, png_uint_32 h,
                   int b, int c, int il, int cm, int fm) { abort(); }
void png_set_sBIT (png_const_structrp p, png_inforp i, png_const_color_8p s) { abort(); }
void png_set_add_alpha (png_structrp p, png_uint_32 f, int fl) { abort(); }
void png_set_expand (png_structrp p) { abort(); }
void png_set_gray_to_rgb (png_structrp p) { abort(); }
void png_set_packing (png_structrp p) { abort(); }
void png_set_shift (png_structrp p, png_const_color_8p t) { abort(); }
void png_set_strip_16 (png_structrp p) { abort(); }
void png_read_info (png_structrp p, png_inforp i) { abort(); }
void png_read_image (png_structrp p, png_bytepp r) { abort(); }
void png_read_end (png_structrp p, png_inforp i) { abort(); }
void png_write_info (png_structrp p, png_const_inforp i) { abort(); }
void png_write_rows (png_structrp p, png_bytepp r, png_uint_32 n) { abort(); }
void png_write_end (png_structrp p, png_inforp i) { abort(); }

/* libjpeg: JUCE asks the memory manager for its source manager right after creating the
   decompressor, so the stand-in keeps a working one that frees that memory on destruction. */

struct StandInMemory
{
    struct jpeg_memory_mgr manager;
    void* block;
};

static void* allocSmall (j_common_ptr cinfo, int pool, size_t size)
{
    struct StandInMemory* memory = (struct StandInMemory*) cinfo->mem;
    free (memory->block);
    memory->block = calloc (1, size);
    return memory->block;
}

static void createMemory (j_common_ptr cinfo)
{
    struct StandInMemory* memory = (struct StandInMemory*) calloc (1, sizeof (struct StandInMemory));
    memory->manager.alloc_small = allocSmall;
    cinfo->mem = &memory->manager;
}

static void destroyMemory (j_common_ptr cinfo)
{
    struct StandInMemory* memory = (struct StandInMemory*) cinfo->mem;

    if (memory != NULL)
        free (memory->block);

    free (memory);
    cinfo->mem = NULL;
}

void jpeg_CreateDecompress (j_decompress_ptr cinfo, int version, size_t size) { createMemory ((j_common_ptr) cinfo); }
void jpeg_destroy_decompress (j_decompress_ptr cinfo) { destroyMemory ((j_common_ptr) cinfo); }

int jpeg_read_header (j_decompress_ptr cinfo, boolean requireImage)
{
    cinfo->err->error_exit ((j_common_ptr) cinfo);
    return JPEG_SUSPENDED;
}

boolean jpeg_resync_to_restart (j_decompress_ptr cinfo, int desired) { abort(); }
void jpeg_calc_output_dimensions (j_decompress_ptr cinfo) { abort(); }
boolean jpeg_start_decompress (j_decompress_ptr cinfo) { abort(); }
JDIMENSION jpeg_read_scanlines (j_decompress_ptr cinfo, JSAMPARRAY s, JDIMENSION n) { abort(); }
boolean jpeg_finish_decompress (j_decompress_ptr cinfo) { abort(); }

void jpeg_CreateCompress (j_compress_ptr cinfo, int version, size_t size) { createMemory ((j_common_ptr) cinfo); }
void jpeg_destroy_compress (j_compress_ptr cinfo) { destroyMemory ((j_common_ptr) cinfo); }
void jpeg_set_defaults (j_compress_ptr cinfo) {}
void jpeg_set_quality (j_compress_ptr cinfo, int quality, boolean forceBaseline) {}
void jpeg_start_compress (j_compress_ptr cinfo, boolean writeAllTables) {}
void jpeg_finish_compress (j_compress_ptr cinfo) {}

JDIMENSION jpeg_write_scanlines (j_compress_ptr cinfo, JSAMPARRAY s, JDIMENSION n)
{
    cinfo->next_scanline += n;
    return n;
}
