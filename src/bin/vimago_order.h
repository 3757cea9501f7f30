#ifndef VIMAGO_ORDER_H
#define VIMAGO_ORDER_H

/* The natural order of names: runs of digits compare as numbers, letters
 * without regard to case; names that still tie compare byte by byte, so
 * that the order is total. Negative when a comes first. */
int vimago_order_natural_cmp(const char *a, const char *b);

/* The same order on two Vimago_File entries, by their paths. */
int _file_cmp_natural(const void *a, const void *b);

#endif
