// The navigation-bar picture of capsule pages: a JPEG as base64 text, which the renderer saves beside
// a page and the collection export embeds as a data URI when the size limit lets it.
#pragma once

// The capsule navigation bar picture saved next to capsule pages.
inline constexpr char kNavigationBarJpeg[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
    "AQEBAQEBAQEBAQH/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A"
    "P//Z";
