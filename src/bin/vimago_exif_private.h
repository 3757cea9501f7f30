#ifndef VIMAGO_EXIF_PRIVATE_H
#define VIMAGO_EXIF_PRIVATE_H

/* Shared between the files of the EXIF panel: the reading of a file's
 * EXIF block (vimago_exif_read.cc), the rows made of it
 * (vimago_exif_info.cc) and the actions on them (vimago_exif_map.cc). */

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <libexif/exif-data.h>

struct Exif_Data_Unref
{
   void operator()(ExifData *d) const { exif_data_unref(d); }
};
using Exif_Data_Ptr = std::unique_ptr<ExifData, Exif_Data_Unref>;

/* The file's EXIF data as it is stored, from a JPEG, TIFF, PNG, WebP,
 * HEIF, HEIC, AVIF or JPEG XL file; null when it holds none. */
ExifData *_exif_read(const char *path);

/* The format of a file from its first bytes ("JPEG", "PNG", ...); empty
 * when the bytes name none the viewer knows. */
std::string _exif_format_sniff(const unsigned char *data, size_t len);

/* One added row of the panel: a caption and its value. */
struct Exif_Info_Row
{
   std::string caption;
   std::string value;
};

/* A position in signed decimal degrees, when the file has a sound one. */
struct Exif_Position
{
   bool valid = false;
   double lat = 0, lon = 0;
};

/* What the panel shows below its two tables, in three groups; a row the
 * picture lacks, or holds as garbage, is not there. */
struct Exif_Info
{
   std::vector<Exif_Info_Row> file, camera, place;
   Exif_Position position;
};

/* What the view knows of the picture on screen: its decoded size (0 when
 * it has none yet) and its frames. */
struct Exif_Picture
{
   int w = 0, h = 0;
   int frames = 0;
   double seconds = 0;
};

/* The rows of one file; data may be null (no EXIF data). */
Exif_Info _exif_info_make(const char *path, ExifData *data, const Exif_Picture &picture);

/* "48.858250, 2.294500" */
std::string _exif_position_text(const Exif_Position &p);
/* The geo: URI of the position and the OpenStreetMap page of it. */
std::string _exif_position_geo_uri(const Exif_Position &p);
std::string _exif_position_osm_url(const Exif_Position &p);
/* Hands the position to the desktop's handler of geo: URIs, or to its
 * browser as an OpenStreetMap page when none takes it; returns at once. */
bool _exif_map_open(const Exif_Position &p);

#endif
