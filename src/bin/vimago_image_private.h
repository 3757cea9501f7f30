#ifndef VIMAGO_IMAGE_PRIVATE_H
#define VIMAGO_IMAGE_PRIVATE_H

/* What the files of the image view share: its record and the functions
 * one concern calls in another. Everything else stays file-local. */

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Elementary.h>

#include "vimago_config.h"

/* Where the current picture is on its way from its file to the screen.
 * One function moves it (vimago_image_load_next); the view's events
 * follow its moves: "loaded" on reaching SHOWN, "load,error" on FAILED. */
enum class Load_State
{
   IDLE,     /* a new file, not started yet (or none at all) */
   CHECKING, /* its fenced process decodes it: its decoder is fragile */
   WAITING,  /* its decode waits for room in the budget, which decodes
              * of pictures passed still hold (they run to their end) */
   DECODING, /* the toolkit's preload runs */
   DECODED,  /* decoded and laid out; the canvas has not drawn it yet */
   SHOWN,    /* on screen */
   FAILED    /* no picture: Load::why says why */
};

enum class Load_Event
{
   FILE_SET,     /* another file: everything starts again */
   CHECK_START,  /* the fenced decode is started */
   BUDGET_WAIT,  /* the decode does not fit beside those in flight */
   DECODE_START, /* the preload is started */
   DECODE_DONE,  /* the preload ended with a picture */
   FAIL,         /* no picture will come */
   DRAWN         /* the canvas has drawn a frame */
};

/* The state an event leads to; an event that means nothing in a state
 * leaves it as it is. Pure, for the tests. */
Load_State vimago_image_load_next(Load_State state, Load_Event event);

/* What the picture object holds once decoded. */
enum class Shown_As
{
   NOTHING,
   WHOLE,      /* all the picture's pixels (perhaps scaled down for the budget) */
   REDUCED,    /* decoded at about the window's size, fewer pixels than the picture */
   TILES,      /* the reduced picture, with tiles of the full one laid over it */
   ANIMATION,  /* frames that play */
   STILL_FRAME /* the first frame of an animation whose frames are damaged */
};

struct Load
{
   Load_State state;
   Shown_As shown;
   char why[256];       /* when FAILED */
   bool animated() const { return shown == Shown_As::ANIMATION || shown == Shown_As::STILL_FRAME; }
   /* fewer pixels than the picture has: its own size is in orig_w x orig_h */
   bool reduced() const { return shown == Shown_As::REDUCED || shown == Shown_As::TILES; }
   bool busy() const
   {
      return state == Load_State::CHECKING || state == Load_State::WAITING || state == Load_State::DECODING;
   }
};

/* Which file a path named when it was checked: a file replaced or
 * rewritten since is another one. */
struct File_Id
{
   uint64_t dev = 0, ino = 0, size = 0;
   int64_t mtime_ns = 0;
   bool operator==(const File_Id &) const = default;
};

/* A walk of a whole file on a thread (vimago_image_anim.cc). */
struct Vimago_Walk;
/* The frames of an animation kept once decoded (vimago_image_anim.cc). */
struct Vimago_Frame_Cache;

struct Smart_Data
{
   Evas_Object_Smart_Clipped_Data base;
   Evas_Object *img;
   Ecore_Timer *anim_timer;
   int zoom;
   int zoom_mode;
   int frame;
   int frame_count;
   Load load;
   Eina_List *node;      /* the node of the window's list on screen, or to be */
   /* In a burst of moves: node waits for the picture decoding now. */
   bool node_waits;
   Ecore_Job *wait_job;  /* starts node once that picture is painted */
   double moved_at;      /* the last file set */
   const Config *config; /* the window's, NULL once it is gone */
   /* Hidden images that keep the pictures around the current one decoded,
    * so that the next key finds its picture ready: the toolkit shares a
    * decoded picture between objects with the same file and options. */
   Evas_Object *prefetch[3];
   /* the file each slot holds, as it was when the prefetch found that its
    * colours ask for no conversion; zero for none */
   struct File_Id prefetch_id[3];
   /* The neighbours are looked at once the frame that shows the picture
    * is drawn: their files' reads and the display's profile, an X round
    * trip, held the drawing of the picture's pixels back. */
   bool ahead_after_frame;
   /* A picture larger than the window is decoded at about the window's
    * size, which is quicker and smaller; the layout still counts in the
    * picture's own pixels, read from its header, and the full picture is
    * decoded in the background once a zoom asks for more. */
   Evas_Object *probe;  /* reads a header, for the picture's own size */
   Evas_Object *hires;  /* decodes the full picture, then takes img's place */
   int orig_w, orig_h;  /* the picture's own size, orientation applied; 0 unknown */
   int header_w, header_h; /* its stored size, from its header; 0 unknown */
   int scale_min;       /* the least scale-down that keeps the picture within the budget */
   /* While the whole picture is shown in place of the reduced one: the
    * reduced decode's options and size, so that a zoom it covers again
    * goes back to it and lets the whole one go. */
   struct
   {
      int box_w, box_h, scale;
      int w, h; /* orientation applied */
   } fit;
   /* An animation is turned by drawing it turned (quarter turns clockwise):
    * re-orienting its pixels would stop its frames. */
   int turns;
   int pending_turns;   /* asked for while the picture was still decoding */
   /* The EXIF orientation (1 to 8) that the toolkit's loader missed and
    * the view applies itself; 0 for none. */
   int orient_missed;
   /* The canvas has drawn a frame: its window is on screen, and a picture
    * decoded now may be painted at once. */
   bool canvas_drawn;
   /* A large picture zoomed past its reduced copy is drawn from tiles. */
   struct Vimago_Tiles *tiles;
   /* the PNG decode the current file waits for, and one of more (or
    * fewer) pixels of the picture shown, which the zoom asks for */
   struct Vimago_Png_Job *png, *png_more;
   /* the WebP decode the current file waits for, and one of more (or
    * fewer) pixels of the picture shown, which the zoom asks for */
   struct Vimago_Webp_Job *webp, *webp_more;
   struct Vimago_Fenced *fenced; /* the fenced decode the current file waits for */
   /* the fenced decode of more (or fewer) pixels of the picture shown
    * from a fenced decode, which the zoom asks for */
   struct Vimago_Fenced *fenced_more;
   /* Hidden images that hold decodes nobody waits for any more: the
    * toolkit's decode of a picture runs to its end once started, and
    * until then its memory counts in the budget. */
   Eina_List *keepers;
   Eina_List *spent;      /* keepers whose decode ended, deleted by keeper_job */
   Ecore_Job *keeper_job;
   Ecore_Timer *trim_timer; /* hands freed pictures' pages back, see VIMAGO_TRIM_DELAY */
   Vimago_Walk *walk;     /* while the current file is walked */
   Vimago_Frame_Cache *frames; /* while an animation the toolkit decodes plays */
   struct Image_Header *walked; /* what the walk of the current file found, or NULL */
};

#define SMART_DATA_GET(obj) static_cast<Smart_Data *>(evas_object_smart_data_get(obj))

/* What the toolkit may keep of pictures no object shows any more. */
constexpr int VIMAGO_IMAGE_CACHE_BYTES = 4 << 20;
/* Once the pictures settle (none shown, none decoded ahead for this
 * long), the allocator hands its free pages back to the system. */
constexpr double VIMAGO_TRIM_DELAY = 0.3;

/* Moves closer together than this are a burst, which lets the picture
 * decoding finish before the next one starts. */
constexpr double VIMAGO_BURST_MOVES = 0.1;

/* vimago_image.cc: the view object */
/* Starts loading the node; file_set with the waiting of a burst. */
void _vimago_image_file_start(Evas_Object *obj, Smart_Data *sd);
/* No node waits any more. */
void _vimago_image_wait_end(Smart_Data *sd);
/* With head_read, the toolkit reads the header as the file is set, and
 * finds the decoder by the bytes rather than by the name. */
void _vimago_image_load_options_set(Evas_Object *img, const Config *config, int box_w, int box_h, int scale_down,
                                    bool head_read = false);
void _vimago_image_load_box(Evas_Object *obj, const Smart_Data *sd, const Config *config, bool plain,
                            int *box_w, int *box_h);
const char *_vimago_image_path_get(Evas_Object *img);
/* The scale-down to decode a checked file at with the load box (which it
 * may clear), so that it stays within the budget. */
struct File_Check;
int _vimago_image_scale_pick(const File_Check &check, int *box_w, int *box_h);
/* The scale-down (1, 2, 4 or 8) that a JPEG stored w x h is decoded at so
 * that its pixels still cover it fitted in the box, stored or turned a
 * quarter; 1 for no box. Pure, for the tests. */
int _vimago_image_jpeg_fit_scale(int64_t w, int64_t h, int box_w, int box_h);
/* The least scale-down a checked file is decoded at: within the budget,
 * and with no side past what the toolkit's decoders hold. */
int _vimago_image_scale_least(const File_Check &check);
/* The longest side the toolkit's decoders give without wrapping. */
constexpr int64_t VIMAGO_SIDE_MAX = 32767;

/* vimago_image_sniff.cc: what a file is before a decoder sees it */
enum class File_Kind
{
   REFUSED,    /* its decoder would take the process down */
   NOT_A_FILE, /* a FIFO, a device, a socket, a folder: no loader may open it */
   ANIMATED, /* of a format that may hold several frames */
   TO_CHECK, /* of a format whose decoder is fragile: decoded in the fenced process */
   PLAIN
};

File_Kind _file_kind(const char *path);

/* A frame change decodes the frame on the main loop, about 15 ns a pixel:
 * animations of larger frames than 4K UHD show their first frame only. */
constexpr int64_t VIMAGO_ANIM_PIXELS_MAX = INT64_C(3840) * 2160;

/* vimago_image_header.cc: what a picture's header claims, read by hand */
enum class Image_Format { UNKNOWN, PNG, GIF, JPEG, WEBP, TIFF, BMP, PNM, ICO, TGA, PSD, JP2, XPM, SVG, HEIF };
/* The format a file's name says, by its extension (UNKNOWN for none). */
Image_Format _image_format_named(const char *path);

struct Image_Header
{
   Image_Format format = Image_Format::UNKNOWN;
   bool sized = false;          /* the header gave the canvas's size */
   int64_t w = 0, h = 0;        /* the canvas the decoder allocates */
   int64_t frames = 1;          /* the frames the decoder keeps decoded */
   double extra = 0;            /* bytes the decoder holds besides its frames */
   bool scalable = false;       /* decodes at 1/2, 1/4 or 1/8 of its size */
   /* A PNG whose rows come in one pass (not interlaced), with sides the
    * toolkit holds: reduced by any factor as its rows come, only the
    * result held. */
   bool reducible = false;
   const char *fault = nullptr; /* what in it takes its decoder down */
   const char *damage = nullptr; /* what in it may: decoded in the fenced process */
   /* a PNG's frames (an acTL before its picture's data), which only the
    * fenced process plays: the toolkit's decoder shows its still picture */
   bool animation = false;
   /* Whether everything that counts was looked at. A check reads only the
    * first VIMAGO_HEADER_READ bytes: a longer GIF (its frames, their
    * damage) or JPEG in several scans (their number) is left unwalked,
    * which is no damage; _image_header_walk looks at the whole file. */
   bool walked = true;
   int scans = 0;               /* a JPEG's scans counted so far */
   /* A JPEG's EXIF orientation (1 to 8) that the toolkit's loader does
    * not see (its segment comes after others than JFIF and XMP), to be
    * applied by hand; 0 when the loader applies it or there is none. */
   int orientation_missed = 0;
};

/* What a check reads of a file, at most: a bounded read on the main loop. */
constexpr size_t VIMAGO_HEADER_READ = 1u << 20;
/* Encoders write a few dozen scans at most; each scan is decoded over the
 * whole picture. */
constexpr int VIMAGO_JPEG_SCANS_MAX = 1000;

/* The header of the bytes of a file (its name for the formats without a
 * signature). Pure: reads no more than len bytes. With frames, a GIF's
 * frames are followed to their last pixel for damage (about 3 ms a
 * megabyte): only a picture about to be shown needs that. */
Image_Header _image_header_parse(const unsigned char *data, size_t len, const char *name, bool frames = true);
/* The same from the first len bytes of an open file of the given size:
 * what lies past them is read from fd where a header needs it (never a
 * GIF's frames or a JPEG's scans: see walked). */
Image_Header _image_header_read(int fd, uint64_t size, const unsigned char *data, size_t len, const char *name,
                                bool frames);
/* The header of the whole file, every GIF frame followed and every JPEG
 * scan counted, read a window at a time (bounded memory). Takes as long
 * as the file is large: for a thread; touches nothing shared. */
Image_Header _image_header_walk(const char *path);
/* The EXIF orientation of a JPEG from its first n bytes when the toolkit's
 * loader misses it (see Image_Header::orientation_missed), else 0. */
int _image_orientation_missed(const unsigned char *p, size_t n);

/* The most memory that one picture may take decoded, all its frames
 * included: the smaller of 1 GiB and an eighth of the machine's memory. */
uint64_t _image_budget(void);
/* Another budget (0: the default again), for trying the budget's paths on
 * small pictures. */
void _image_budget_set(uint64_t bytes);

struct Image_Verdict
{
   bool refused = false;
   bool over_budget = false; /* refused for the memory it would take */
   int scale_down = 1; /* decode at 1/scale_down of its size to stay within the budget */
   char why[192] = "";
};

/* Whether a picture with this header may be decoded within the budget. */
Image_Verdict _image_verdict(const Image_Header &header, uint64_t budget);


/* A file's kind, header and verdict in one read. */
struct File_Check
{
   File_Kind kind = File_Kind::PLAIN;
   Image_Header header;
   Image_Verdict verdict;
   File_Id id;
   /* its name's extension says another format than its bytes: the
    * toolkit, which picks its decoder by the name unless it reads the
    * header itself, is made to read it */
   bool misnamed = false;
   /* decoded in the fenced process */
   bool check_first() const { return kind == File_Kind::TO_CHECK || (!verdict.refused && header.damage); }
};

/* With frames false, a GIF's damage is not looked for: for a look at a
 * file that is not to be shown yet. */
File_Check _file_check(const char *path, bool frames = true);
/* The file a path names now (all zero when there is none). */
File_Id _file_id(const char *path);
/* What decoding a checked file at a scale-down (and in a load box, for a
 * decoder that scales to it) takes at its peak: its pixels, every frame,
 * and what its decoder keeps besides. */
uint64_t _image_decode_bytes(const File_Check &check, int box_w, int box_h, int scale);
/* Whether the prefetch may decode the picture of path into slot beside
 * what the view, the prefetch and the keepers hold and decode, all
 * within the budget. */
bool _image_budget_fits(Smart_Data *sd, Evas_Object *slot, const char *path, const File_Check &check, int box_w,
                        int box_h, int scale);
/* Lets the prefetch go of the neighbours that would not fit beside the
 * picture about to be decoded from path (of that check), so that the
 * budget holds for everything decoded at once; after the view has let go
 * of its last picture. */
void _image_budget_trim(Smart_Data *sd, const char *path, const File_Check &check);
/* The same once the picture of path is decoded, in bytes: an animation
 * a fenced decode handed back is known to be one only then. */
void _image_budget_frames(Smart_Data *sd, const char *path, uint64_t bytes);

/* Decodes in flight. The toolkit's decode of a picture cannot be stopped
 * once its thread has started it (a cancelled preload, a file set to
 * none, a deleted object all leave it running to its end), so every one
 * counts in the budget until it ends: _image_flight_start marks an image
 * of the view whose preload starts with the bytes its decode takes at its
 * peak, its end (any end) clears the mark, and an image let go of while
 * its decode runs hands it to a keeper, which holds it until it ends. */
void _image_flight_start(Evas_Object *o, uint64_t bytes);
void _image_flight_end(Evas_Object *o);
/* Before the view sets another file (or none) on one of its images. */
void _image_flight_let_go(Smart_Data *sd, Evas_Object *o);
/* Whether a decode of bytes for the picture of path fits beside what the
 * view, the prefetch and the keepers hold and decode, leaving out except
 * (the image about to take it); true when nothing is in flight, for a
 * picture that the verdict lets decode fits alone. */
bool _image_budget_room(Smart_Data *sd, Evas_Object *except, const char *path, uint64_t bytes);
/* The bytes of decodes in flight, each shared decode once. */
uint64_t _image_flight_bytes(Smart_Data *sd);
void _image_keepers_clear(Smart_Data *sd);
/* vimago_image.cc: a decode nobody waited for has ended, which makes room
 * for the picture that waits, or for the neighbours. */
void _vimago_image_budget_freed(Evas_Object *obj, Smart_Data *sd);
/* A picture came or went: once they settle, the allocator's free pages
 * go back to the system. */
void _vimago_image_trim_later(Smart_Data *sd);

/* vimago_image_prefetch.cc: the neighbours' pictures */
void _vimago_image_prefetched(void *data, Evas *e, Evas_Object *img, void *event);
/* A prefetch image takes another file (or none); with sd, a decode it
 * lets go of is kept until it ends. */
void _vimago_image_prefetch_file_set(Smart_Data *sd, Evas_Object *o, const char *path);
void _vimago_image_prefetch_keep(Smart_Data *sd, Eina_List *node);
void _vimago_image_prefetch(Evas_Object *obj, Smart_Data *sd, Eina_List *node, const Config *config);
bool _vimago_image_prefetch_size_get(Smart_Data *sd, const char *path, int *w, int *h);
/* Whether the prefetch holds the file of path, the same file as id, which
 * it found to need no conversion of its colours. */
bool _vimago_image_prefetch_colour_plain(const Smart_Data *sd, const char *path, const File_Id &id);
/* Whether the prefetch decodes a checked file ahead, fitted in the load
 * box (none: 0 x 0): not a PNG whose whole decode is far larger than
 * the view's own of it. Pure, for the tests. */
bool _vimago_image_prefetch_suits(const File_Check &check, int box_w, int box_h);

/* vimago_image_reduced.cc: the reduced decode and the full picture's swap */
void _vimago_image_probe(Smart_Data *sd, Evas_Object *img, const char *path, int *w, int *h);
void _vimago_image_size_learn(Smart_Data *sd, int loaded_w, int loaded_h);
void _vimago_image_hires_cancel(Smart_Data *sd);
void _vimago_image_hires_done(void *data, Evas *e, Evas_Object *hires, void *event);
void _vimago_image_hires_need(Smart_Data *sd, int vw, int vh);
/* The other picture, decoded, takes the place of the shown one. */
void _vimago_image_picture_swap(Smart_Data *sd, Evas_Object *other);
/* A new picture object of the view, as its two own are. */
Evas_Object *_vimago_image_picture_add(Evas_Object *obj);

/* vimago_image_tiles.cc: tiles of a large picture, decoded as the zoom needs */
struct Vimago_Tile_Rect
{
   int x, y, w, h;
};

struct Vimago_Tile
{
   int col, row;             /* in the grid of tiles of this scale */
   int scale;                /* the decoder divides the region's sides by it */
   Vimago_Tile_Rect region;  /* stored pixels, no orientation applied */
   Vimago_Tile_Rect draw;    /* where it is drawn, from the drawn picture's corner */
};

/* Pictures whose full decode is larger than this many bytes are tiled. */
extern size_t _vimago_image_tiles_min_bytes;
/* The toolkit's orientation (Evas_Image_Orient) for an EXIF orientation 1 to 8. */
int vimago_tiles_orient_from_exif(int exif);
/* The one orientation that shows a picture as first, then then, do. */
int vimago_tiles_orient_compose(int first, int then);
/* The scale a side of stored_side pixels drawn drawn_side long decodes at:
 * 1, 2, 4 or 8, never fewer pixels than drawn. */
int vimago_tiles_scale(int stored_side, int drawn_side);
/* The tiles that cover the part visible of a picture stored sw x sh, shown
 * in orientation orient and drawn dw x dh; visible counts from the drawn
 * picture's corner and may reach past it. A tile decodes to tile x tile
 * pixels at most. */
std::vector<Vimago_Tile> vimago_tiles_plan(int sw, int sh, int orient, int dw, int dh,
                                           const Vimago_Tile_Rect &visible, int tile);
/* Draws the picture from tiles when it is large and the zoom needs more than
 * the reduced picture; false when the picture is not one for tiles. */
bool _vimago_image_tiles_need(Smart_Data *sd, int vw, int vh);
void _vimago_image_tiles_clear(Smart_Data *sd);

/* vimago_image.cc: the current picture's pixels are in img, however
 * they came: the end of its decode. */
void _vimago_image_decoded(Evas_Object *obj);
/* Gives the picture a copy of w x h pixels decoded outside the toolkit, and
 * has it drawn again. */
void _vimago_image_pixels_copy(Evas_Object *img, int w, int h, const uint32_t *pixels);

/* vimago_image_png.cc: PNG pictures decoded by libspng on a thread */
/* Whether a checked file is one for libspng: a plain PNG whose rows come
 * in one pass, or one decoded whole within the budget. */
bool _vimago_image_png_suits(const File_Check &check);
/* Whether it is one that libspng reduces as it decodes and the toolkit's
 * loader would decode whole, too large for a neighbour's decode ahead. */
bool _vimago_image_png_reduces(const File_Check &check);
/* What its decode for the load box takes at its peak. */
uint64_t _vimago_image_png_bytes(const File_Check &check, int box_w, int box_h);
/* Whether the view decodes the file with libspng: one that suits it and
 * that no neighbour's decode by the toolkit holds already. */
bool _vimago_image_png_wanted(const Smart_Data *sd, const char *path, const File_Check &check);
/* Starts the decode of the file set on img (its preload not started), to
 * be reduced to cover the load box if it is larger (none: 0 x 0); its end
 * is that of a preload. False when no decode could start. */
bool _vimago_image_png_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check, int box_w,
                             int box_h);
/* For a picture shown from a reduced decode: decodes it again when the
 * layout of vw x vh asks for more pixels than it has (or for far fewer),
 * as many as the budget allows; false for any other picture. */
bool _vimago_image_png_more(Smart_Data *sd, int vw, int vh);
void _vimago_image_png_cancel(Smart_Data *sd);
/* The first picture's decode before any view, which takes it over. */
bool _vimago_image_png_early_start(const char *path, const File_Check &check, int box_w, int box_h);
void _vimago_image_png_early_stop(void);
/* vimago_image_webp.cc: still WebP pictures decoded by libwebp on a thread,
 * scaled as they are decoded */
/* Whether a checked file is one for libwebp: a still WebP larger than the
 * load box (none: 0 x 0), which the toolkit's loader would decode whole. */
bool _vimago_image_webp_suits(const File_Check &check, int box_w, int box_h);
/* What its decode at the load box takes at its peak. */
uint64_t _vimago_image_webp_bytes(const File_Check &check, int box_w, int box_h);
/* Starts the decode of the file set on img (its preload not started),
 * scaled to the least that covers the load box; its end is that of a
 * preload. False when no decode could start. */
bool _vimago_image_webp_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check,
                              int box_w, int box_h);
/* For a picture shown from such a decode: decodes it again when the layout
 * of vw x vh asks for more pixels than it has (or for far fewer); false
 * for any other picture. */
bool _vimago_image_webp_more(Smart_Data *sd, int vw, int vh);
void _vimago_image_webp_cancel(Smart_Data *sd);
/* vimago_image.cc: the end of a walk of the current file */
void _vimago_image_walked(Evas_Object *obj, Smart_Data *sd, const char *path, const Image_Header &header);

/* vimago_image_fenced.cc: the fenced decode of fragile formats, whose
 * pixels the view shows as they come */
bool _vimago_image_fenced_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check);
void _vimago_image_fenced_cancel(Smart_Data *sd);
/* For a picture shown from a fenced decode: decodes it again when the
 * layout of vw x vh asks for more pixels than it has (or for far fewer);
 * false for any other picture. */
bool _vimago_image_fenced_more(Smart_Data *sd, int vw, int vh);
/* Whether a picture of a format decoded in the viewer goes to the fenced
 * process, for its colours or an animated PNG's frames: the early decode
 * and the prefetch leave it alone too. */
bool _vimago_image_fenced_colour(const Config *config, const char *path, const File_Check &check);
/* Whether its colours ask for a conversion the fenced process makes. */
bool _vimago_image_colour_asked(const Config *config, const char *path, const File_Check &check);
/* vimago_image.cc: the end of a fenced decode, picture or why */
struct Vimago_Fenced_Picture;
void _vimago_image_fenced_done(Evas_Object *obj, Smart_Data *sd, const char *path,
                               const Vimago_Fenced_Picture *picture, const char *why);

/* vimago_image_anim.cc: animation */
/* Walks the file on a thread; false when no thread could be started. */
bool _vimago_image_walk_start(Evas_Object *obj, Smart_Data *sd, const char *path);
void _vimago_image_walk_cancel(Smart_Data *sd);
void _vimago_image_anim_stop(Smart_Data *sd);
void _vimago_image_anim_handle(Smart_Data *sd);
/* Whether the picture shown is an animation whose frames a fenced decode
 * handed back. */
bool _vimago_image_frames_fenced(const Smart_Data *sd);
/* The delay a frame of the given duration is shown for, in seconds. */
double _vimago_image_frame_delay(double seconds);
/* Draws the picture turned by sd->turns, in its object's own box. */
void _vimago_image_turn_draw(Smart_Data *sd);

#endif
