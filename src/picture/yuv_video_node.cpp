/*
 * Draws planar pictures through the Qt Quick scene graph; a separate function does the same
 * conversion on the CPU. The node passes each picture to its material, which marks the plane
 * textures as stale and takes over the colour matrix. Nothing reaches the GPU at that point: the
 * upload is queued when the renderer asks the shader object for the textures, and only for stale
 * ones. Node and textures share ownership of the picture. A picture has to be set before the
 * rectangle, because the texture coordinates come from its format.
 */
#include "picture/yuv_video_node.h"

#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGTexture>
#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <cstring>

namespace {

// One plane of the picture as a texture of the plane's full pitch.
class PlaneTexture : public QSGTexture {
public:
    ~PlaneTexture() override
    {
        // deleteLater() lets QRhi release the texture once no frame in flight uses it any more; a
        // plain delete could take it from a frame still being drawn.
        if (m_texture)
            m_texture->deleteLater();
    }

    void setPicture(std::shared_ptr<const PlanarPicture> picture, int plane)
    {
        m_picture = std::move(picture);
        m_plane = plane;
        m_dirty = true;
    }

    qint64 comparisonKey() const override { return qint64(reinterpret_cast<quintptr>(this)); }
    QRhiTexture *rhiTexture() const override { return m_texture; }
    QSize textureSize() const override { return m_size; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }

    void commitTextureOperations(QRhi *rhi, QRhiResourceUpdateBatch *updates) override
    {
        // Reached whenever the texture is bound, so a redraw without a new picture ends here and
        // uploads nothing.
        if (!m_dirty || !m_picture)
            return;
        m_dirty = false;
        const PictureFormat &f = m_picture->format;
        // The second NV12 plane interleaves U and V, so one RG8 texel holds a pair. A pitch of
        // 2048 bytes gives 1024 texels, which again fill 2048 bytes a row, so the upload needs no
        // separate row stride.
        const bool twoBytes = f.layout == PictureFormat::Layout::NV12 && m_plane == 1;
        const QRhiTexture::Format format = twoBytes ? QRhiTexture::RG8 : QRhiTexture::R8;
        const QSize size(f.pitches[m_plane] / (twoBytes ? 2 : 1), f.lines[m_plane]);
        if (!m_texture || m_size != size || m_format != format) {
            if (m_texture)
                m_texture->deleteLater();
            m_texture = rhi->newTexture(format, size);
            if (!m_texture->create()) {
                delete m_texture;
                m_texture = nullptr;
                return;
            }
            m_size = size;
            m_format = format;
        }
        // No copy: the picture stays alive (held by the node) until the
        // upload has gone to the GPU in this frame.
        const QByteArray bytes = QByteArray::fromRawData(
            reinterpret_cast<const char *>(m_picture->planes[m_plane]), f.pitches[m_plane] * f.lines[m_plane]);
        updates->uploadTexture(m_texture, QRhiTextureUploadEntry(0, 0, QRhiTextureSubresourceUploadDescription(bytes)));
    }

private:
    std::shared_ptr<const PlanarPicture> m_picture;
    int m_plane = 0;
    bool m_dirty = false;
    QRhiTexture *m_texture = nullptr;
    QSize m_size;
    QRhiTexture::Format m_format = QRhiTexture::R8;
};

// The scene graph keeps shaders per material type, told apart by address. The layouts need
// different fragment shaders, hence one type each.
QSGMaterialType i420Type;
QSGMaterialType nv12Type;

} // namespace

class YuvMaterial : public QSGMaterial {
public:
    explicit YuvMaterial(PictureFormat::Layout layout) : layout(layout) {}

    QSGMaterialType *type() const override
    {
        return layout == PictureFormat::Layout::NV12 ? &nv12Type : &i420Type;
    }
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial *other) const override
    {
        // Materials that compare equal may be drawn together with the textures of one of them.
        // Each material has planes of its own, so it equals only itself.
        return this == other ? 0 : (this < other ? -1 : 1);
    }

    void setPicture(const std::shared_ptr<const PlanarPicture> &picture)
    {
        for (int i = 0; i < picture->format.planeCount(); ++i)
            planes[i].setPicture(picture, i);
        yuvToRgb = picture->format.yuvToRgb();
    }

    PictureFormat::Layout layout;
    PlaneTexture planes[3];
    QMatrix4x4 yuvToRgb;
    bool linear = true;
};

namespace {
class YuvShader : public QSGMaterialShader {
public:
    explicit YuvShader(PictureFormat::Layout layout)
    {
        setShaderFileName(VertexStage, QStringLiteral(":/vistaro/picture/shaders/yuv.vert.qsb"));
        setShaderFileName(FragmentStage, layout == PictureFormat::Layout::NV12
                                             ? QStringLiteral(":/vistaro/picture/shaders/nv12.frag.qsb")
                                             : QStringLiteral(":/vistaro/picture/shaders/i420.frag.qsb"));
    }

    bool updateUniformData(RenderState &state, QSGMaterial *newMaterial, QSGMaterial *) override
    {
        QByteArray *buffer = state.uniformData();
        // The uniform block, which the shaders must declare alike: bytes 0 to 63 the transform, 64
        // to 127 the colour matrix, 128 to 131 the opacity.
        Q_ASSERT(buffer->size() >= 132);
        if (state.isMatrixDirty())
            std::memcpy(buffer->data(), state.combinedMatrix().constData(), 64);
        const auto *material = static_cast<YuvMaterial *>(newMaterial);
        // Copied each time, since the state's dirty flags do not cover it and a new picture may
        // bring another matrix.
        std::memcpy(buffer->data() + 64, material->yuvToRgb.constData(), 64);
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            std::memcpy(buffer->data() + 128, &opacity, 4);
        }
        return true;
    }

    void updateSampledImage(RenderState &state, int binding, QSGTexture **texture, QSGMaterial *newMaterial,
                            QSGMaterial *) override
    {
        auto *material = static_cast<YuvMaterial *>(newMaterial);
        // Bindings 1 to 3 are planes 0 to 2; for others the texture pointer is left as it came.
        const int plane = binding - 1;
        if (plane < 0 || plane > 2)
            return;
        QSGTexture *t = &material->planes[plane];
        t->setFiltering(material->linear ? QSGTexture::Linear : QSGTexture::Nearest);
        t->setHorizontalWrapMode(QSGTexture::ClampToEdge);
        t->setVerticalWrapMode(QSGTexture::ClampToEdge);
        // Has to happen here, so that the upload joins the resource updates of the frame that
        // draws with the texture.
        t->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = t;
    }
};
} // namespace

QSGMaterialShader *YuvMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new YuvShader(layout);
}

YuvVideoNode::YuvVideoNode(PictureFormat::Layout layout)
    : m_layout(layout), m_material(new YuvMaterial(layout)),
      m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4)
{
    setGeometry(&m_geometry);
    setMaterial(m_material);
    // The flag makes the node delete the material. The geometry is a member and gets no such flag,
    // or the base class would delete it too.
    setFlag(OwnsMaterial, true);
}

void YuvVideoNode::setPicture(std::shared_ptr<const PlanarPicture> picture)
{
    // The picture must not be null, as the material reads its format. The geometry stays as it is,
    // so a picture with another width or pitch needs setRect() again.
    m_picture = std::move(picture);
    m_material->setPicture(m_picture);
    markDirty(DirtyMaterial);
}

void YuvVideoNode::setRect(const QRectF &rect, bool linearFiltering)
{
    // Comes before the check for a picture, so that the filter choice is kept even when none has
    // been set.
    if (m_material->linear != linearFiltering) {
        m_material->linear = linearFiltering;
        markDirty(DirtyMaterial);
    }
    if (!m_picture)
        return;
    // The textures span the whole pitch; only the picture's width is shown.
    const PictureFormat &f = m_picture->format;
    // A width of 1920 in a pitch of 2048 shows 0.9375 of the texture. The chroma textures get the
    // same fraction, so their pitches must be in proportion to the luma pitch.
    const QRectF source(0, 0, double(f.size.width()) / f.pitches[0], 1.0);
    QSGGeometry::updateTexturedRectGeometry(&m_geometry, rect, source);
    markDirty(DirtyGeometry);
}

QImage planarToImage(const PlanarPicture &picture)
{
    const PictureFormat &f = picture.format;
    QImage image(f.size, QImage::Format_RGB32);
    // A null image (an empty size, or no memory) goes back to the caller, who has to expect it.
    if (image.isNull())
        return image;
    const QMatrix4x4 m = f.yuvToRgb();
    const float *c = m.constData(); // column-major
    const bool nv12 = f.layout == PictureFormat::Layout::NV12;
    // Clamped first, as the matrix can give values outside 0 to 1; adding 0.5 rounds to nearest:
    // 0.5 gives 127.5 + 0.5 = 128.
    auto clampByte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (int y = 0; y < f.size.height(); ++y) {
        const uchar *lumaLine = picture.planes[0] + size_t(y) * f.pitches[0];
        const uchar *uLine = picture.planes[1] + size_t(y / 2) * f.pitches[1];
        // In NV12 V follows U, so starting one byte later lets both use the same index: x = 5
        // reads index 4, which is bytes 4 and 5 of the row. With separate planes x = 5 reads
        // sample 2 of each. Rows 4 and 5 share chroma row 2.
        const uchar *vLine = nv12 ? uLine + 1 : picture.planes[2] + size_t(y / 2) * f.pitches[2];
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < f.size.width(); ++x) {
            const float yy = lumaLine[x] / 255.0f;
            const float u = (nv12 ? uLine[(x / 2) * 2] : uLine[x / 2]) / 255.0f;
            const float v = (nv12 ? vLine[(x / 2) * 2] : vLine[x / 2]) / 255.0f;
            const float r = c[0] * yy + c[4] * u + c[8] * v + c[12];
            const float g = c[1] * yy + c[5] * u + c[9] * v + c[13];
            const float b = c[2] * yy + c[6] * u + c[10] * v + c[14];
            out[x] = qRgb(clampByte(r), clampByte(g), clampByte(b));
        }
    }
    return image;
}
