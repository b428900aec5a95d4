#include "VidlaneRimlo/catalog/CatalogTables.h"

namespace rimlo::catalog_tables {

namespace {

using enum DeviceFinish;
using enum DeviceShape;
using enum SoC;

// clang-format off
// productName, generation, pixels (portrait), scale, ppi, shape, finishes, white-front finishes, chips
constexpr IPhoneSlot kIPhoneSlots[] = {
    /*  0 */ {"iPhone", {}, {320, 480}, 1, 163, iPhoneHomeButton, {black}, {}, {}},
    /*  1 */ {"iPhone 3G", {}, {320, 480}, 1, 163, iPhoneHomeButton, {black, white}, {}, {}},
    /*  2 */ {"iPhone 3GS", {}, {320, 480}, 1, 163, iPhoneHomeButton, {black, white}, {}, {}},
    /*  3 */ {"iPhone 4", {}, {640, 960}, 2, 326, iPhoneHomeButton, {black, white}, {white}, {}},
    /*  4 */ {"iPhone 4S", {}, {640, 960}, 2, 326, iPhoneHomeButton, {black, white}, {white}, {}},
    /*  5 */ {"iPhone 5", {}, {640, 1136}, 2, 326, iPhoneHomeButton, {black, white}, {white}, {}},
    /*  6 */ {"iPhone 5c", {}, {640, 1136}, 2, 326, iPhoneHomeButton, {white, yellow, pink, blue, green}, {}, {}},
    /*  7 */ {"iPhone 5s", {}, {640, 1136}, 2, 326, iPhoneHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /*  8 */ {"iPhone 6", {}, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, yellow}, {white, yellow}, {a8}},
    /*  9 */ {"iPhone 6 Plus", {}, {1080, 1920}, 3, 401, iPhoneHomeButton, {black, white, yellow}, {white, yellow}, {a8}},
    /* 10 */ {"iPhone 6s", {}, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, yellow, pink}, {white, yellow, pink}, {a9_samsung, a9_tsmc}},
    /* 11 */ {"iPhone 6s Plus", {}, {1080, 1920}, 3, 401, iPhoneHomeButton, {black, white, yellow, pink}, {white, yellow, pink}, {a9_samsung, a9_tsmc}},
    /* 12 */ {"iPhone SE", 1, {640, 1136}, 2, 326, iPhoneHomeButton, {black, white, yellow, pink}, {white, yellow, pink}, {a9_samsung, a9_tsmc}},
    /* 13 */ {"iPhone 7", {}, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, yellow, pink, red, special}, {white, yellow, pink, red}, {a10}},
    /* 14 */ {"iPhone 7 Plus", {}, {1080, 1920}, 3, 401, iPhoneHomeButton, {black, white, yellow, pink, red, special}, {white, yellow, pink, red}, {a10}},
    /* 15 */ {"iPhone 8", {}, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, yellow, red}, {white, yellow}, {a11}},
    /* 16 */ {"iPhone 8 Plus", {}, {1080, 1920}, 3, 401, iPhoneHomeButton, {black, white, yellow, red}, {white, yellow}, {a11}},
    /* 17 */ {"iPhone X", {}, {1125, 2436}, 3, 458, iPhoneHomeButtonless, {black, white}, {}, {a11}},
    /* 18 */ {"iPhone XR", {}, {828, 1792}, 2, 326, iPhoneHomeButtonless, {black, white, yellow, pink, red, blue}, {}, {a12}},
    /* 19 */ {"iPhone XS", {}, {1125, 2436}, 3, 458, iPhoneHomeButtonless, {black, white, yellow}, {}, {a12}},
    /* 20 */ {"iPhone XS Max", {}, {1242, 2688}, 3, 458, iPhoneHomeButtonless, {black, white, yellow}, {}, {a12}},
    /* 21 */ {"iPhone 11", {}, {828, 1792}, 2, 326, iPhoneHomeButtonless, {black, white, yellow, red, purple, green}, {}, {a13}},
    /* 22 */ {"iPhone 11 Pro", {}, {1125, 2436}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, green}, {}, {a13}},
    /* 23 */ {"iPhone 11 Pro Max", {}, {1242, 2688}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, green}, {}, {a13}},
    /* 24 */ {"iPhone SE", 2, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, red}, {}, {a13}},
    /* 25 */ {"iPhone 12 mini", {}, {1080, 2340}, 3, 476, iPhoneHomeButtonless, {black, white, red, blue, green, purple}, {}, {a14}},
    /* 26 */ {"iPhone 12", {}, {1170, 2532}, 3, 460, iPhoneHomeButtonless, {black, white, red, blue, green, purple}, {}, {a14}},
    /* 27 */ {"iPhone 12 Pro", {}, {1170, 2532}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, blue}, {}, {a14}},
    /* 28 */ {"iPhone 12 Pro Max", {}, {1284, 2778}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, blue}, {}, {a14}},
    /* 29 */ {"iPhone 13 mini", {}, {1080, 2340}, 3, 476, iPhoneHomeButtonless, {black, white, pink, red, blue, green}, {}, {a15}},
    /* 30 */ {"iPhone 13", {}, {1170, 2532}, 3, 460, iPhoneHomeButtonless, {black, white, pink, red, blue, green}, {}, {a15}},
    /* 31 */ {"iPhone 13 Pro", {}, {1170, 2532}, 3, 460, iPhoneHomeButtonless, {black, white, yellow, blue, green}, {}, {a15}},
    /* 32 */ {"iPhone 13 Pro Max", {}, {1284, 2778}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, blue, green}, {}, {a15}},
    /* 33 */ {"iPhone SE", 3, {750, 1334}, 2, 326, iPhoneHomeButton, {black, white, red}, {}, {a15}},
    /* 34 */ {"iPhone 14", {}, {1170, 2532}, 3, 460, iPhoneHomeButtonless, {black, white, yellow, red, blue, purple}, {}, {a15}},
    /* 35 */ {"iPhone 14 Plus", {}, {1284, 2778}, 3, 458, iPhoneHomeButtonless, {black, white, yellow, red, blue, purple}, {}, {a15}},
    /* 36 */ {"iPhone 14 Pro", {}, {1179, 2556}, 3, 460, iPhoneDynamicIsland, {black, white, yellow, purple}, {}, {a16}},
    /* 37 */ {"iPhone 14 Pro Max", {}, {1290, 2796}, 3, 460, iPhoneDynamicIsland, {black, white, yellow, purple}, {}, {a16}},
    /* 38 */ {"iPhone 15", {}, {1179, 2556}, 3, 460, iPhoneDynamicIsland, {black, blue, green, yellow, pink}, {}, {a16}},
    /* 39 */ {"iPhone 15 Plus", {}, {1290, 2796}, 3, 460, iPhoneDynamicIsland, {black, blue, green, yellow, pink}, {}, {a16}},
    /* 40 */ {"iPhone 15 Pro", {}, {1179, 2556}, 3, 460, iPhoneDynamicIsland, {black, white, blue, special}, {}, {a17_pro}},
    /* 41 */ {"iPhone 15 Pro Max", {}, {1290, 2796}, 3, 460, iPhoneDynamicIsland, {black, white, blue, special}, {}, {a17_pro}},
};
static_assert(std::size(kIPhoneSlots) == 42);

// pixels (portrait), scale, ppi, finishes, white-front finishes, chips
constexpr IPodSlot kIPodSlots[] = {
    /*  0 */ {{320, 480}, 1, 163, {black}, {}, {}},  // iPod touch
    /*  1 */ {{320, 480}, 1, 163, {black}, {}, {}},  // iPod touch (2nd generation)
    /*  2 */ {{320, 480}, 1, 163, {black}, {}, {}},  // iPod touch (3rd generation)
    /*  3 */ {{640, 960}, 2, 326, {black, white}, {white}, {}},  // iPod touch (4th generation)
    /*  4 */ {{640, 1136}, 2, 326, {black, white, pink, yellow, blue, red}, {white, yellow, blue, pink, red}, {}},  // iPod touch (5th generation)
    /*  5 */ {{640, 1136}, 2, 326, {black, white, pink, yellow, blue, red}, {white, yellow, blue, pink, red}, {a8}},  // iPod touch (6th generation)
    /*  6 */ {{640, 1136}, 2, 326, {black, white, pink, yellow, blue, red}, {white, yellow, blue, pink, red}, {a10}},  // iPod touch (7th generation)
};
static_assert(std::size(kIPodSlots) == 7);

// productName, inch size, generation, chip text, pixels (portrait), ppi, shape, finishes,
// white-front finishes, chips. The 12.9-inch iPad Pro of the first two generations lists pink among
// its white-front finishes although it was not sold in pink; kept, since frames may rely on it.
constexpr IPadSlot kIPadSlots[] = {
    /*  0 */ {"iPad", nullptr, 1, nullptr, {768, 1024}, 132, iPadHomeButton, {black}, {}, {}},
    /*  1 */ {"iPad 2", nullptr, {}, nullptr, {768, 1024}, 132, iPadHomeButton, {black, white}, {white}, {}},
    /*  2 */ {"iPad", nullptr, 3, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white}, {white}, {}},
    /*  3 */ {"iPad mini", nullptr, 1, nullptr, {768, 1024}, 163, iPadHomeButton, {black, white}, {white}, {}},
    /*  4 */ {"iPad", nullptr, 4, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white}, {white}, {}},
    /*  5 */ {"iPad Air", nullptr, 1, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white}, {white}, {}},
    /*  6 */ {"iPad mini", nullptr, 2, nullptr, {1536, 2048}, 326, iPadHomeButton, {black, white}, {white}, {}},
    /*  7 */ {"iPad mini", nullptr, 3, nullptr, {1536, 2048}, 326, iPadHomeButton, {black, white, yellow}, {white}, {}},
    /*  8 */ {"iPad Air", nullptr, 2, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /*  9 */ {"iPad mini", nullptr, 4, nullptr, {1536, 2048}, 326, iPadHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /* 10 */ {"iPad Pro", "9.7", {}, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white, yellow, pink}, {white, yellow, pink}, {}},
    /* 11 */ {"iPad Pro", "12.9", 1, nullptr, {2048, 2732}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow, pink}, {}},
    /* 12 */ {"iPad", nullptr, 5, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /* 13 */ {"iPad Pro", "10.5", {}, nullptr, {1668, 2224}, 264, iPadHomeButton, {black, white, yellow, pink}, {white, yellow, pink}, {}},
    /* 14 */ {"iPad Pro", "12.9", 2, nullptr, {2048, 2732}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow, pink}, {}},
    /* 15 */ {"iPad", nullptr, 6, nullptr, {1536, 2048}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /* 16 */ {"iPad Pro", "11", 1, nullptr, {1668, 2388}, 264, iPadHomeButtonless, {black, white}, {}, {a12x_a12z}},
    /* 17 */ {"iPad Pro", "12.9", 3, nullptr, {2048, 2732}, 264, iPadHomeButtonless, {black, white}, {}, {a12x_a12z}},
    /* 18 */ {"iPad mini", nullptr, 5, nullptr, {1536, 2048}, 326, iPadHomeButton, {black, white, yellow}, {white, yellow}, {a12}},
    /* 19 */ {"iPad", nullptr, 7, nullptr, {1620, 2160}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {}},
    /* 20 */ {"iPad Air", nullptr, 3, nullptr, {1668, 2224}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {a12}},
    /* 21 */ {"iPad Pro", "11", 2, nullptr, {1668, 2388}, 264, iPadHomeButtonless, {black, white}, {}, {a12x_a12z}},
    /* 22 */ {"iPad Pro", "12.9", 4, nullptr, {2048, 2732}, 264, iPadHomeButtonless, {black, white}, {}, {a12x_a12z}},
    /* 23 */ {"iPad", nullptr, 8, nullptr, {1620, 2160}, 264, iPadHomeButton, {black, white, yellow}, {white, yellow}, {a12}},
    /* 24 */ {"iPad Air", nullptr, 4, nullptr, {1640, 2360}, 264, iPadHomeButtonless, {black, white, pink, green, blue}, {}, {a14}},
    /* 25 */ {"iPad mini", nullptr, 6, nullptr, {1488, 2266}, 326, iPadHomeButtonless, {black, white, pink, purple}, {}, {a15}},
    /* 26 */ {"iPad Pro", "11", 3, nullptr, {1668, 2388}, 264, iPadHomeButtonless, {black, white}, {}, {m1}},
    /* 27 */ {"iPad Pro", "12.9", 5, nullptr, {2048, 2732}, 264, iPadHomeButtonless, {black, white}, {}, {m1}},
    /* 28 */ {"iPad", nullptr, 9, nullptr, {1620, 2160}, 264, iPadHomeButton, {black, white}, {}, {a13}},
    /* 29 */ {"iPad Air", nullptr, 5, nullptr, {1640, 2360}, 264, iPadHomeButtonless, {black, white, pink, blue, purple}, {}, {m1}},
    /* 30 */ {"iPad Pro", "11", 4, nullptr, {1668, 2388}, 264, iPadHomeButtonless, {black, white}, {}, {m2}},
    /* 31 */ {"iPad Pro", "12.9", 6, nullptr, {2048, 2732}, 264, iPadHomeButtonless, {black, white}, {}, {m2}},
    /* 32 */ {"iPad", nullptr, 10, nullptr, {1640, 2360}, 264, iPadHomeButtonless, {white, yellow, pink, blue}, {}, {a14}},
    /* 33 */ {"iPad Air", "11", {}, "M2", {1640, 2360}, 264, iPadHomeButtonless, {black, white, blue, purple}, {}, {m2}},
    /* 34 */ {"iPad Air", "13", {}, "M2", {2048, 2732}, 264, iPadHomeButtonless, {black, white, blue, purple}, {}, {m2}},
    /* 35 */ {"iPad Pro", "11", 5, "M4", {1668, 2420}, 264, iPadHomeButtonless, {black, white}, {}, {m4}},
    /* 36 */ {"iPad Pro", "13", {}, "M4", {2064, 2752}, 264, iPadHomeButtonless, {black, white}, {}, {m4}},
};
static_assert(std::size(kIPadSlots) == 37);

// productName, generation, pixels (portrait), pixels (landscape), scale, chips
constexpr AppleTVSlot kAppleTVSlots[] = {
    /*  0 */ {"Apple TV", {}, {720, 1280}, {1280, 720}, 1, {}},
    /*  1 */ {"Apple TV", 2, {720, 1280}, {1280, 720}, 1, {}},
    /*  2 */ {"Apple TV", 3, {1080, 1920}, {1920, 1080}, 1, {}},
    /*  3 */ {"Apple TV HD", {}, {1080, 1920}, {1920, 1080}, 1, {a8}},
    /*  4 */ {"Apple TV 4K", {}, {2160, 3840}, {3840, 2160}, 2, {a10x}},
    /*  5 */ {"Apple TV 4K", 2, {2160, 3840}, {3840, 2160}, 2, {a12}},
    /*  6 */ {"Apple TV 4K", 3, {2160, 3840}, {3840, 2160}, 2, {a15}},
};
static_assert(std::size(kAppleTVSlots) == 7);
// clang-format on

}  // namespace

std::span<const IPhoneSlot> iPhoneSlots() {
  return kIPhoneSlots;
}
std::span<const IPodSlot> iPodSlots() {
  return kIPodSlots;
}
std::span<const IPadSlot> iPadSlots() {
  return kIPadSlots;
}
std::span<const AppleTVSlot> appleTVSlots() {
  return kAppleTVSlots;
}

}  // namespace rimlo::catalog_tables
