// Logging macros of the library. Every line goes through the Android log (__android_log_print).
// Each .cpp defines LOG_TAG before its includes, as AOSP code does. The K* macros add the
// "%s[%d]: " prefix with the calling function's name and line; the *_PLAIN forms write the message
// as it is, for the components whose lines carry no prefix.
#pragma once

#include <android/log.h>

#include "base/ErrorLineCapture.h"

#ifndef LOG_TAG
#define LOG_TAG nullptr
#endif

// Every macro below writes through this one: straight to the Android log, or, for an error line
// while a configuration check captures this thread's lines, through the capture, which keeps the
// line and then writes it. The arguments are evaluated once either way.
#define KLOG_PRINT(prio, tag, fmt, ...)                                                        \
    (::KelvoraNative::ErrorLineCapture::Wants(prio)                                            \
         ? ::KelvoraNative::ErrorLineCapture::Print(prio, tag, fmt __VA_OPT__(, ) __VA_ARGS__) \
         : __android_log_print(prio, tag, fmt __VA_OPT__(, ) __VA_ARGS__))

// A line under a tag other than the file's: a few components write some of their lines under a
// fixed tag of their own, which the line itself must keep.
#define KLOG_TAG_AT(prio, tag, func, fmt, ...) \
    KLOG_PRINT(prio, tag, "%s[%d]: " fmt, func, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define KLOG_AT(prio, func, fmt, ...) KLOG_TAG_AT(prio, LOG_TAG, func, fmt __VA_OPT__(, ) __VA_ARGS__)

#define KLOGD(fmt, ...) KLOG_AT(ANDROID_LOG_DEBUG, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGI(fmt, ...) KLOG_AT(ANDROID_LOG_INFO, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGE(fmt, ...) KLOG_AT(ANDROID_LOG_ERROR, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)

#define KLOGD_PLAIN(fmt, ...) KLOG_PRINT(ANDROID_LOG_DEBUG, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGI_PLAIN(fmt, ...) KLOG_PRINT(ANDROID_LOG_INFO, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGE_PLAIN(fmt, ...) KLOG_PRINT(ANDROID_LOG_ERROR, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)

// A line that names its operation but not its source line ("%s: ").
#define KLOG_LABEL(prio, label, fmt, ...) KLOG_PRINT(prio, LOG_TAG, "%s: " fmt, label __VA_OPT__(, ) __VA_ARGS__)
