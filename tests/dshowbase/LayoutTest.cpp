// The platform's layouts: filters and samples of other modules read these records and call
// these interfaces by slot, so field offsets and method order are pinned here.
#include <gtest/gtest.h>
#include <host/dshow.h>

#include <stddef.h>
#include <string.h>

static_assert(offsetof(AM_MEDIA_TYPE, majortype) == 0);
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16);
static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32);
static_assert(offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36);
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
// Formattype is a 16-byte GUID and ends at 60. The pointer needs 8-byte alignment and moves to 64,
// so these offsets hold for 64-bit builds only.
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64);
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == 72);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80);
static_assert(sizeof(AM_MEDIA_TYPE) == 88);

static_assert(offsetof(VIDEOINFOHEADER, rcTarget) == 16);
static_assert(offsetof(VIDEOINFOHEADER, dwBitRate) == 32);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
// Two 16-byte rectangles, two DWORDs and a 64-bit time come to 48. The 40-byte bitmap header then
// completes the size of 88.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER) == 88);

static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) == 8);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, lActual) == 12);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStop) == 24);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32);
// The stream id ends at 36, and four bytes of padding follow before the pointer. Partial property
// records are cut at such offsets, so a shift would change which fields a given length covers.
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) == 40);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) == 56);

static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);
// The sum is the filter pointer, the direction, 128 UTF-16 units for the name, and 4 bytes of tail
// padding that round 268 up to a multiple of 8.
static_assert(sizeof(PIN_INFO) == 8 + 4 + 256 + 4);
static_assert(offsetof(FILTER_INFO, pGraph) == 256);

namespace {

// The vtable slot a virtual method occupies: the Itanium C++ ABI stores a pointer to a virtual
// member function as 1 + the slot's byte offset in the vtable.
template <typename Method>
ptrdiff_t slotOf(Method method) {
    // The pointer must consist of two words, the encoded method and an adjustment of the object
    // pointer. Another representation stops the build here instead of giving false slots.
    static_assert(sizeof(Method) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t raw[2];
    memcpy(raw, &method, sizeof(raw));
    // For a slot at byte offset 24 the first word is 25, and (25 - 1) / 8 = 3. This holds for
    // virtual methods only: for others the word is a code address.
    return (raw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// IUnknown fills slots 0 to 2, so an interface directly below it starts at 3. Interfaces built on
// IDispatch start at 7, as IMediaControl::Run shows. IBaseFilter inherits GetClassID at 3 and the
// media filter methods at 4 to 9, so its own begin with EnumPins at 10. Inserting or reordering a
// method moves every later slot, which is why late methods are checked as well as first ones.
TEST(Layout, InterfaceSlotsFollowThePlatformOrder) {
    struct Case {
        ptrdiff_t slot;
        ptrdiff_t expected;
        const char* name;
    } cases[] = {
        {slotOf(&IPin::Connect), 3, "IPin::Connect"},
        {slotOf(&IPin::QueryAccept), 11, "IPin::QueryAccept"},
        {slotOf(&IPin::NewSegment), 17, "IPin::NewSegment"},
        {slotOf(&IBaseFilter::GetClassID), 3, "IBaseFilter::GetClassID"},
        {slotOf(&IBaseFilter::Stop), 4, "IBaseFilter::Stop"},
        {slotOf(&IBaseFilter::GetSyncSource), 9, "IBaseFilter::GetSyncSource"},
        {slotOf(&IBaseFilter::EnumPins), 10, "IBaseFilter::EnumPins"},
        {slotOf(&IBaseFilter::QueryVendorInfo), 14, "IBaseFilter::QueryVendorInfo"},
        {slotOf(&IMemAllocator::SetProperties), 3, "IMemAllocator::SetProperties"},
        {slotOf(&IMemAllocator::GetBuffer), 7, "IMemAllocator::GetBuffer"},
        {slotOf(&IMemAllocator::ReleaseBuffer), 8, "IMemAllocator::ReleaseBuffer"},
        {slotOf(&IMediaSample2::GetPointer), 3, "IMediaSample::GetPointer"},
        {slotOf(&IMediaSample2::SetMediaTime), 18, "IMediaSample::SetMediaTime"},
        {slotOf(&IMediaSample2::GetProperties), 19, "IMediaSample2::GetProperties"},
        {slotOf(&IAsyncReader::SyncRead), 7, "IAsyncReader::SyncRead"},
        {slotOf(&IGraphBuilder::AddFilter), 3, "IGraphBuilder::AddFilter"},
        {slotOf(&IGraphBuilder::Connect), 11, "IGraphBuilder::Connect"},
        {slotOf(&IGraphBuilder::ShouldOperationContinue), 17, "IGraphBuilder::Should..."},
        {slotOf(&IMediaSeeking::GetPreroll), 19, "IMediaSeeking::GetPreroll"},
        {slotOf(&IMediaControl::Run), 7, "IMediaControl::Run"},
        {slotOf(&IMediaEventEx::SetNotifyWindow), 13, "IMediaEventEx::SetNotifyWindow"},
        {slotOf(&IMediaPosition::get_Rate), 15, "IMediaPosition::get_Rate"},
        {slotOf(&IVideoWindow::put_Caption), 7, "IVideoWindow::put_Caption"},
        {slotOf(&IVideoWindow::put_MessageDrain), 31, "IVideoWindow::put_MessageDrain"},
        {slotOf(&IVideoWindow::IsCursorHidden), 45, "IVideoWindow::IsCursorHidden"},
        {slotOf(&IBasicVideo::get_VideoWidth), 10, "IBasicVideo::get_VideoWidth"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.slot, c.expected) << c.name;
    }
}

}  // namespace
