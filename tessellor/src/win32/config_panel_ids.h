// Control numbers of the configuration panel, shared by its dialog template
// and its code.
#pragma once

#define IDD_TESSELLOR_CONFIG 300
#define IDC_TILE_URL 301
#define IDC_ATTRIBUTION 302
#define IDC_CONTACT 303
#define IDC_CACHE_FOLDER 304
#define IDC_CACHE_BROWSE 305
#define IDC_CACHE_LIMIT 306
#define IDC_EXTRA_FOLDER 307
#define IDC_EXTRA_BROWSE 308
#define IDC_CACHE_INFO 309
#define IDC_CACHE_EMPTY 310
#define IDC_OFFLINE_ONLY 311
#define IDC_GRID 312
#define IDC_APPLY 313
#define IDC_SCALE_BAR 314
#define IDC_CONTACT_NOTE 315
#define IDC_SOURCE 316
#define IDC_EXTRA_PACK 317
#define IDC_MAP_FILES 318
#define IDC_MAP_FILES_BROWSE 319
