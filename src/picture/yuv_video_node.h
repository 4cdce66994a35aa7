#pragma once

#include "picture/video_frame_source.h"

#include <QImage>
#include <QSGGeometryNode>

#include <memory>

class YuvMaterial;

// Draws a planar YUV picture: the planes go to the GPU as they are (one or
// two bytes per texel, textures reused while the size stays), and the
// fragment shader converts to RGB with the picture's matrix and range and
// scales with the texture filter.
//
// Not Qt Multimedia's VideoOutput: in Qt 6.4.2 its conversion of BT.709
// limited-range frames gave wrong colours (red Y=63 U=102 V=240 drawn as
// (255,45,0) instead of about (255,1,0)), so the matrix is our own.
class YuvVideoNode : public QSGGeometryNode {
public:
    explicit YuvVideoNode(PictureFormat::Layout layout);

    PictureFormat::Layout layout() const { return m_layout; }
    // A new picture to upload at the next render.
    void setPicture(std::shared_ptr<const PlanarPicture> picture);
    void setRect(const QRectF &rect, bool linearFiltering);

private:
    PictureFormat::Layout m_layout;
    YuvMaterial *m_material;
    QSGGeometry m_geometry;
    std::shared_ptr<const PlanarPicture> m_picture;
    QRectF m_rect;
};

// The same conversion on the CPU, for the software scene graph (a machine
// without usable graphics driver): nearest chroma sample per pixel.
QImage planarToImage(const PlanarPicture &picture);
