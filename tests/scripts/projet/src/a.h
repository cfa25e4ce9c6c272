/* Defines A as 1, which a() in a.c adds to GENERE. */
#define A 1
