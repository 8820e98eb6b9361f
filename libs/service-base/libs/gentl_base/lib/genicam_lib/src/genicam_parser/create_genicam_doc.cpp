// Entry points that create documents with the parser's own node kinds; no
// exception leaves the parser.
#include "genicam_parser/create_genicam_doc.h"

#include "genicam_parser/impl/genicam_doc.h"
#include "genicam_parser/impl/parser_log.h"

#include <exception>

namespace GenICam {

namespace {

// Creates documents from text, raw bytes or a parsed tree, with the default node factory. The text
// form joins the byte form, and create_guarded runs the parse or build step, turning a
// std::exception into a log entry and a null result.
template <typename Create>
std::unique_ptr<IGenICamDoc> create_guarded(Create create)
{
    try {
        return create();
    } catch (const std::exception& failure) {
        impl::log_parser_error("Failed to create the GenICam document: {}.", failure.what());
    }
    return nullptr;
}

} // namespace

std::unique_ptr<IGenICamDoc> create_genicam_doc(std::string_view xml, std::uint16_t options)
{
    // Views the characters without copying; the length is passed along, so no ending NUL is
    // needed.
    return create_genicam_doc(std::as_bytes(std::span(xml.data(), xml.size())), options);
}

std::unique_ptr<IGenICamDoc> create_genicam_doc(std::span<const std::byte> xml, std::uint16_t options)
{
    return create_guarded([&] { return impl::genicam_doc::parse(xml, options, impl::default_node_factory()); });
}

std::unique_ptr<IGenICamDoc> create_genicam_doc(pugi::xml_document&& xml, std::uint16_t options)
{
    // The tree is moved only when the callable runs, so a failure while taking it over is caught
    // as well.
    return create_guarded(
        [&] { return impl::genicam_doc::build(std::move(xml), options, impl::default_node_factory()); });
}

} // namespace GenICam
