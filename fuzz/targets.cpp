/*
 * Pairs target names with their fuzz functions; the libarchive and DAT entries exist only in
 * builds that define their macros.
 */
#include "fuzz_bodies.h"

namespace fuzzing {

const Target TARGETS[] = {
    {"zip_reader", zipReader},
    {"gzip_path", gzipPath},
    {"class_config", classConfig},
    {"records", records},
    {"options", options},
    {"rar_archive", rarArchive},
    {"rar_decoder", rarDecoder},
#ifdef VORN_HAVE_LIBARCHIVE
    {"libarchive_reader", libarchiveReader},
#endif
#ifdef VORN_HAVE_DAT
    {"dat_loader", datLoader},
#endif
};
// Taken from the array, so it follows the optional entries.
const size_t TARGET_COUNT = sizeof TARGETS / sizeof TARGETS[0];

}  // namespace fuzzing
