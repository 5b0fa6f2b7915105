// The page count against hand-made windows: a small page directory, the table
// pages of a few regions, and Page records, mapped at their real addresses.
// Table pages of regions without a valid directory entry stay unmapped, so a
// read of them would kill the test.
#include "lib/framecount.h"

#include <gtest/gtest.h>

#include "abi/memory_map.h"
#include "abi/page.h"
#include "abi/pte.h"
#include "tests/lib/fixed_window.h"

namespace {

constexpr uint32_t PAGES_WINDOW_SIZE = 16 * PAGE_SIZE; // Page records of 5461 physical pages

// Regions of 4 MiB and the physical pages mapped in them.
constexpr uint32_t LOW_REGION = 0x01000000;   // has a table
constexpr uint32_t OTHER_REGION = 0x28000000; // has a table
constexpr uint32_t NO_TABLE_REGION = 0x40000000;
constexpr uint32_t HIDDEN_REGION = 0x7f000000; // table present, directory entry not valid
constexpr uint32_t HIGH_REGION = 0x90400000;   // above 2 GiB: shifts must be unsigned

constexpr uint32_t SHARED_FRAME = 0x13;

Pte *dir_entry(uint32_t va) {
    return static_cast<Pte *>(window_ptr(USER_PAGE_DIR)) + pdx(va);
}

Pte *table_entry(uint32_t va) {
    return static_cast<Pte *>(window_ptr(USER_PAGE_TABLE)) + page_number(va);
}

Page &page_record(uint32_t frame) {
    return static_cast<Page *>(window_ptr(USER_PAGES))[frame];
}

Pte mapping(uint32_t frame) {
    return (frame << PAGE_SHIFT) | PTE_VALID | PTE_DIRTY;
}

class FramecountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(map_fixed_window(USER_PAGES, PAGES_WINDOW_SIZE), window_ptr(USER_PAGES));
        ASSERT_EQ(map_fixed_window(USER_PAGE_DIR, PAGE_SIZE), window_ptr(USER_PAGE_DIR));
        add_table(LOW_REGION);
        add_table(OTHER_REGION);
        add_table(HIGH_REGION);
        // The directory entry has every bit but valid.
        *dir_entry(NO_TABLE_REGION) = ~PTE_VALID;
        map_table_page(HIDDEN_REGION);

        set_page(LOW_REGION + 0x0000, 0x10, 3);
        *table_entry(LOW_REGION + 0x5000) = mapping(0x11) & ~PTE_VALID;
        page_record(0x11).ref_count = 7;
        set_page(LOW_REGION + 0x6000, 0x12, 65535);
        page_record(0x12).reserved = 0xffff;
        page_record(0x12).link = {&page_record(1), nullptr};
        set_page(LOW_REGION + 0x7000, SHARED_FRAME, 2);
        *table_entry(OTHER_REGION + 0x1000) = mapping(SHARED_FRAME);
        set_page(HIDDEN_REGION + 0x2000, 0x15, 9);
        set_page(HIGH_REGION + 0x12000, 0x14, 11);
    }

    void TearDown() override { munmap(window_ptr(USER_PAGES), 0x80000000u - USER_PAGES); }

    void map_table_page(uint32_t region) {
        const uint32_t page = USER_PAGE_TABLE + pdx(region) * PAGE_SIZE;
        ASSERT_EQ(map_fixed_window(page, PAGE_SIZE), window_ptr(page));
    }

    void add_table(uint32_t region) {
        map_table_page(region);
        *dir_entry(region) = mapping(0x300 + pdx(region));
    }

    void set_page(uint32_t va, uint32_t frame, uint16_t count) {
        *table_entry(va) = mapping(frame);
        page_record(frame).ref_count = count;
    }
};

TEST_F(FramecountTest, CountOfThePageBehindAnAddress) {
    const struct {
        uint32_t va;
        uint32_t count;
        const char *why;
    } cases[] = {
        {LOW_REGION, 3, "first byte of a mapped page"},
        {LOW_REGION + 0xabc, 3, "same page, low bits ignored"},
        {LOW_REGION + 0xfff, 3, "last byte of the page"},
        {LOW_REGION + 0x4000, 0, "zero table entry"},
        {LOW_REGION + 0x5000, 0, "table entry with a frame but no valid bit"},
        {LOW_REGION + 0x6000, 65535, "full count, zero-extended, neighbours not read"},
        {HIGH_REGION + 0x12345, 11, "address above 2 GiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(framecount(c.va), c.count);
    }
}

TEST_F(FramecountTest, RegionWithoutTableIsZeroWithoutReadingTheTableWindow) {
    EXPECT_EQ(framecount(NO_TABLE_REGION), 0u);
    EXPECT_EQ(framecount(NO_TABLE_REGION + 0x3ff123), 0u);
    // The guard holds: a read of that table page does fault.
    EXPECT_DEATH((void)*static_cast<volatile Pte *>(table_entry(NO_TABLE_REGION)), "");
}

TEST_F(FramecountTest, InvalidDirectoryEntryHidesAValidTableEntry) {
    EXPECT_EQ(framecount(HIDDEN_REGION + 0x2000), 0u);
}

TEST_F(FramecountTest, TwoMappingsOfOnePageShareItsCount) {
    EXPECT_EQ(framecount(LOW_REGION + 0x7000), 2u);
    EXPECT_EQ(framecount(OTHER_REGION + 0x1fff), 2u);

    // Read afresh from the one record on every call.
    page_record(SHARED_FRAME).ref_count = 5;
    EXPECT_EQ(framecount(LOW_REGION + 0x7000), 5u);
    EXPECT_EQ(framecount(OTHER_REGION + 0x1000), 5u);
}

} // namespace
