// Stand-in for the platform's event codes (what filters send to the
// graph's event sink).
#pragma once

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_QUALITY_CHANGE 0x0B
