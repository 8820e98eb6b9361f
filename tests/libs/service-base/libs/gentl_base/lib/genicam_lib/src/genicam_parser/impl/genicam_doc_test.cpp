// The document: node factory, name map, Group recursion, three-pass
// resolution, event delivery, document information and its arena.
#include "genicam_parser/impl/genicam_doc.h"

#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/test_node_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;
using genicam_test::log_capture;
using genicam_test::node_trace;

using names = std::vector<std::string>;

// Collects names in the order for_each_node visits the nodes. A name carried by two nodes appears
// twice, so a comparison with this list checks order and count as well as presence. The names are
// copied into strings and stay usable after the document is gone.
names node_names(IGenICamDoc& document)
{
    names result;
    document.for_each_node([&](INode* node) { result.emplace_back(node->get_name()); });
    return result;
}

// Same copy for a list of nodes the document hands out. The order of the span is kept, so the
// tests that use it also fix the order of the streamable and root category lists.
names names_of(std::span<INode* const> nodes)
{
    names result;
    for (const INode* node : nodes) {
        result.emplace_back(node->get_name());
    }
    return result;
}

TEST(genicam_doc_build, document_without_known_elements_is_valid_and_empty)
{
    // The capture has to exist before the load, because the messages compared at the end are
    // written while the document is built.
    log_capture log;
    // Four ways to yield no node: an unknown element, an EnumEntry outside an Enumeration, an
    // Integer with no content, and a Float whose Min is a limit but not a value. The Value inside
    // the loose EnumEntry gets no message of its own, since the entry is skipped as a whole.
    auto document = load_test_document(R"(<RegisterDescription>
        <Unknown Name="U"/><EnumEntry Name="Loose"><Value>1</Value></EnumEntry>
        <Integer Name="NoValue"/><Float Name="NoValueEither"><Min>0</Min></Float>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_TRUE(node_names(*document).empty());
    EXPECT_EQ(document->get_root_node(), nullptr);
    EXPECT_TRUE(document->get_root_category().empty());
    // With no node to poll, the result is the largest 64-bit number and not 0. Code that computes
    // a waiting time from it must expect that value and not add to it, or the sum wraps round.
    EXPECT_EQ(document->poll(10), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(document->get_streamable_nodes().empty());
    EXPECT_EQ(document->get_empty_string(), "");
    // Nothing of it is lost without a word.
    EXPECT_EQ(log.messages(), (names{"Unknown ('U'). Unknown element; skipped.",
                                     "EnumEntry ('Loose'). Unknown element; skipped.",
                                     "Integer ('NoValue'). Dropped: it has none of the elements its kind needs for a value.",
                                     "Float ('NoValueEither'). Dropped: it has none of the elements its kind needs for a "
                                     "value."}));
}

TEST(genicam_doc_build, groups_and_struct_regs_are_flattened_in_document_order)
{
    // Group and StructReg are containers without a node of their own. Their children take the
    // container's place in the list, depth first: Deepest sits in the inner Group, which stands
    // before InStruct, so it comes out before InStruct although it is nested one level deeper.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="First"><Value>0</Value></Integer>
        <Group Comment="outer">
          <Integer Name="InGroup"><Value>0</Value></Integer>
          <StructReg Comment="s">
            <Group Comment="inner"><Integer Name="Deepest"><Value>0</Value></Integer></Group>
            <Integer Name="InStruct"><Value>0</Value></Integer>
          </StructReg>
        </Group>
        <Integer Name="Last"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_EQ(node_names(*document), (names{"First", "InGroup", "Deepest", "InStruct", "Last"}));
}

TEST(genicam_doc_build, embedded_swissknives_follow_their_register)
{
    // The two IntSwissKnife elements are children of the Register, yet become nodes of the
    // document. They are listed right after the node that contains them, in their own order, and
    // before the next sibling, Standalone.
    auto document = load_test_document(R"(<RegisterDescription>
        <Register Name="Reg"><IntSwissKnife Name="RegAddress"><Value>4</Value></IntSwissKnife>
          <IntSwissKnife Name="RegOther"><Value>5</Value></IntSwissKnife><TestValue>0</TestValue></Register>
        <IntSwissKnife Name="Standalone"><Value>6</Value></IntSwissKnife>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_EQ(node_names(*document), (names{"Reg", "RegAddress", "RegOther", "Standalone"}));
    // An embedded node is found by its plain name, without the register's name in front. The cast
    // is unchecked and the pointer is not tested, so the name must exist in the XML above and
    // belong to a node with the integer interface.
    EXPECT_EQ(static_cast<IInteger&>(*document->find_node("RegOther")).get_val(0), 5);
}

TEST(genicam_doc_names, duplicate_name_is_reported_and_the_first_node_keeps_it)
{
    log_capture log;
    // Watcher names Device, which two nodes carry, and so shows which of them a link by name
    // reaches. Other is a Port with a unique name, for comparison with the duplicate.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Device"><Value>1</Value></Integer>
        <Port Name="Device"/>
        <Integer Name="Watcher"><pInvalidator>Device</pInvalidator><Value>0</Value></Integer>
        <Port Name="Other"/>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->has_duplicate_names());
    EXPECT_EQ(log.messages(),
              (names{"Failed to insert element 'Port ('Device')' in lookup-map because an element with the same "
                     "name is already registered."}));
    // Losing the place in the name map does not remove the node. The second Device is still
    // visited, at its own position, so walking the document and looking up names can give
    // different sets of nodes.
    EXPECT_EQ(node_names(*document), (names{"Device", "Device", "Watcher", "Other"}));
    INode* first = document->find_node("Device");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_interface_kind(), interface_kind::IInteger);
    // The lookup by kind is the way to the second Device: the map holds the Integer under this
    // name, so a result of kind IPort shows that the search goes on past the map entry when names
    // are duplicated.
    INode* port = document->find_node("Device", interface_kind::IPort);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->get_interface_kind(), interface_kind::IPort);
    // When the first node already has the wanted kind, both lookups must agree; the same holds for
    // a name that occurs once, as the next check shows.
    EXPECT_EQ(document->find_node("Device", interface_kind::IInteger), first);
    EXPECT_EQ(document->find_node("Other", interface_kind::IPort), document->find_node("Other"));
    EXPECT_EQ(document->find_node("", interface_kind::IPort), nullptr);
    // Links by name lead to the first node.
    const auto invalidated = first->get_eval()->get_invalidated_nodes();
    // The link is written on Watcher but stored the other way round: pInvalidator says that a
    // change of Device makes Watcher stale, so Watcher appears in the list of Device. Had the link
    // gone to the Port, this list would be empty.
    ASSERT_EQ(invalidated.size(), 1U);
    EXPECT_EQ(invalidated[0], document->find_node("Watcher")->get_eval());
}

TEST(genicam_doc_names, lookup_by_kind_without_duplicates_requires_the_kind)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Device"><Value>1</Value></Integer><Port Name="Port"/></RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->has_duplicate_names());
    // The name exists, but its node is an Integer. The lookup by kind returns null here instead of
    // the node of the other kind, so a caller may cast a non-null result to the interface it asked
    // for.
    EXPECT_EQ(document->find_node("Device", interface_kind::IPort), nullptr);
    EXPECT_EQ(document->find_node("Device", interface_kind::IInteger), document->find_node("Device"));
    EXPECT_EQ(document->find_node_ptr("Port"), document->find_node("Port"));
    EXPECT_EQ(document->find_node("Nobody"), nullptr);
}

TEST(genicam_doc_resolution, backward_links_give_the_same_lists_as_forward_links)
{
    // The trace is shared between tests and not tied to a document. It is cleared before use, so
    // that entries of an earlier test do not count here, and again at the end.
    node_trace().clear();
    // The chain of the register example, written in reverse order.
    auto document = load_test_document(R"(<RegisterDescription>
        <Float Name="F"><pInvalidator>I</pInvalidator><Value>0</Value><Streamable>Yes</Streamable></Float>
        <Integer Name="I"><pValue>R</pValue><Streamable>Yes</Streamable></Integer>
        <IntReg Name="R"><TestValue>1</TestValue><EventID>0x5</EventID></IntReg>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    // set_val returns an error code, which converts to false on success; hence ASSERT_FALSE means
    // that the write worked.
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("R")).set_val(2, 0));
    EXPECT_EQ(node_trace(), (names{"invalidate:I", "invalidate:F"}));
    // Streamable nodes are listed in document order, not in the order of their dependencies; R has
    // no Streamable element and is left out.
    EXPECT_EQ(names_of(document->get_streamable_nodes()), (names{"F", "I"}));
    // "0x5" is not a hexadecimal EventID text: 0 was read, and the id is 0.
    EXPECT_TRUE(document->deliver_event(0, {}));
    node_trace().clear();
}

TEST(genicam_doc_events, port_under_an_event_id_gets_a_copy_of_the_event_data)
{
    node_trace().clear();
    // EventID text is hexadecimal without a prefix: 4711 in the XML is 0x4711 in the call below,
    // not the decimal number. Two nodes share this id and the third has the next one, so the trace
    // can show that the delivery reaches just its own id.
    auto document = load_test_document(R"(<RegisterDescription>
        <Port Name="EventPort"><EventID>4711</EventID></Port>
        <IntReg Name="Counter"><TestValue>1</TestValue><EventID>4711</EventID></IntReg>
        <IntReg Name="Elsewhere"><TestValue>1</TestValue><EventID>4712</EventID></IntReg>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    std::vector<std::byte> data{std::byte{1}, std::byte{2}, std::byte{3}};
    ASSERT_TRUE(document->deliver_event(0x4711, data));
    // Changed after the delivery on purpose. If the port had kept a view of the caller's buffer
    // instead of a copy, its first byte would now be 9 and not 1.
    data[0] = std::byte{9};
    auto& port = genicam_test::node_as<genicam_test::port_node>(*document, "EventPort");
    EXPECT_EQ(port.bound_bytes, (std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}}));
    EXPECT_EQ(port.last_bind_flags, IPort::bind_notify | IPort::bind_copy);
    // The register under the id is invalidated, while the port is bound to the data and leaves no
    // invalidate entry. Elsewhere, with id 0x4712, is not touched.
    EXPECT_EQ(node_trace(), (names{"invalidate:Counter"}));
    // An id that no node carries is answered with false, so the caller can tell an unknown event
    // from a delivered one.
    EXPECT_FALSE(document->deliver_event(0x4713, data));
    node_trace().clear();
}

TEST(genicam_doc_root, root_category_is_flattened_once_per_feature)
{
    // Gain is reachable twice, directly from Root and through Image. The flattening replaces Image
    // by its features, Width and Gain, at the place where Image stands; the later direct entry of
    // Gain is then a repetition and is dropped.
    auto document = load_test_document(R"(<RegisterDescription>
        <Category Name="Root"><pFeature>Image</pFeature><pFeature>Gain</pFeature></Category>
        <Category Name="Image"><pFeature>Width</pFeature><pFeature>Gain</pFeature></Category>
        <Integer Name="Width"><Value>0</Value></Integer>
        <Integer Name="Gain"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->get_root_node(), document->find_node("Root"));
    EXPECT_EQ(names_of(document->get_root_category()), (names{"Width", "Gain"}));

    // The name Root alone is not enough: the node must be a Category. An Integer of that name
    // leaves the document valid but without a root node and with an empty root list.
    auto not_a_category =
        load_test_document(R"(<RegisterDescription><Integer Name="Root"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(not_a_category);
    EXPECT_EQ(not_a_category->get_root_node(), nullptr);
    EXPECT_TRUE(not_a_category->get_root_category().empty());
}

TEST(genicam_doc_info, reads_the_root_attributes)
{
    // Covers the number and GUID forms: 0x1 is read as hexadecimal and gives 1, while "bad" is no
    // number and gives 0. ProductGuid has a well-formed GUID of 36 characters followed by more
    // text; VersionGuid has 35 characters, with its first hyphen after ten digits instead of
    // eight.
    auto document = load_test_document(R"(<RegisterDescription ModelName="Cam" VendorName="Maker" ToolTip="t"
        StandardNameSpace="U3V" SchemaMajorVersion="1" SchemaMinorVersion="0x1" SchemaSubMinorVersion="2"
        MajorVersion="3" MinorVersion="4" SubMinorVersion="bad"
        ProductGuid="01234567-89AB-CDEF-0123-456789ABCDEFtrailing" VersionGuid="0123456789-AB-CDEF-0123-456789ABCDE"/>)");
    ASSERT_TRUE(document);
    const document_info info = document->get_document_info();
    EXPECT_EQ(info.model_name, "Cam");
    EXPECT_EQ(info.vendor_name, "Maker");
    EXPECT_EQ(info.tool_tip, "t");
    EXPECT_EQ(info.standard_name_space, StandardNameSpace_t::U3V);
    EXPECT_EQ(info.schema_major_version, 1U);
    EXPECT_EQ(info.schema_minor_version, 1U);
    EXPECT_EQ(info.schema_sub_minor_version, 2U);
    EXPECT_EQ(info.major_version, 3U);
    EXPECT_EQ(info.minor_version, 4U);
    EXPECT_EQ(info.sub_minor_version, 0U);
    // The view is built from pointer and size, so the comparison does not depend on a terminating
    // zero. The text after the first 36 characters is cut off and does not make the GUID invalid.
    EXPECT_EQ(std::string_view(info.product_guid.data(), info.product_guid.size()),
              "01234567-89AB-CDEF-0123-456789ABCDEF");
    // A malformed GUID is replaced as a whole by 36 '0' characters, without hyphens; no part of
    // the text is kept.
    EXPECT_EQ(std::string_view(info.version_guid.data(), info.version_guid.size()), std::string(36, '0'));

    auto bare = load_test_document("<RegisterDescription/>");
    ASSERT_TRUE(bare);
    const document_info defaults = bare->get_document_info();
    // A missing attribute gives a view with a null data pointer, which differs from an attribute
    // that is present but empty. Code that passes data() on as a C string has to handle this.
    EXPECT_EQ(defaults.model_name.data(), nullptr);
    EXPECT_EQ(defaults.standard_name_space, StandardNameSpace_t::None);
    // Without attributes the schema version is 1.1.0, not 0.0.0, whereas a GUID falls back to
    // zeros.
    EXPECT_EQ(defaults.schema_major_version, 1U);
    EXPECT_EQ(defaults.schema_minor_version, 1U);
    EXPECT_EQ(defaults.schema_sub_minor_version, 0U);
    EXPECT_EQ(std::string_view(defaults.product_guid.data(), defaults.product_guid.size()), std::string(36, '0'));
}

TEST(genicam_doc_options, high_option_byte_is_published_to_the_nodes)
{
    // The option word 0x0103 has 1 in its high byte and 3 in its low byte. The value checked below
    // is 1, so a mix-up of the two bytes would show as 3.
    auto document = load_test_document("<RegisterDescription/>", 0x0103);
    ASSERT_TRUE(document);
    EXPECT_EQ(static_cast<document_services&>(*document).default_caching_option, 1);
}

TEST(genicam_doc_callables, empty_visitor_visits_nothing)
{
    // The document has one node, so the walk has something to visit. In an empty document even an
    // unchecked call of the empty visitor would go unnoticed.
    auto document = load_test_document(R"(<RegisterDescription><Integer Name="N"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_NO_THROW(document->for_each_node({}));
}

TEST(genicam_doc_arena, access_time_operations_take_nothing_from_the_arena)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <IntReg Name="R"><TestValue>1</TestValue><PollingTime>10</PollingTime><EventID>7</EventID>
          <pBlockPolling>Block</pBlockPolling><pAlias>I</pAlias></IntReg>
        <Integer Name="I"><pValue>R</pValue><pSelected>F</pSelected></Integer>
        <Float Name="F"><pInvalidator>I</pInvalidator><Value>0</Value></Float>
        <Boolean Name="Block"><Value>false</Value></Boolean>
        <Category Name="Root"><pFeature>I</pFeature></Category>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    // Taken after the load, which fills the arena. Any later use would add up with each access for
    // as long as the document lives, so the value has to stay exactly the same.
    const std::size_t after_load = document->arena_bytes();
    EXPECT_GT(after_load, 0U);
    document->set_polling_changed_callback([] {});
    // Three rounds, so that work done at first use and work done at each use are both covered.
    for (int round = 0; round < 3; ++round) {
        auto& reader = static_cast<IInteger&>(*document->find_node("I"));
        ASSERT_FALSE(reader.set_val(round, 0));
        ASSERT_EQ(reader.get_val(0), round);
        // Block is true in rounds 0 and 2 and false in round 1, so poll runs with the polling of R
        // blocked as well as free.
        ASSERT_FALSE(static_cast<IBoolean&>(*document->find_node("Block")).set_val(round % 2 == 0, 0));
        document->poll(10);
        document->deliver_event(7, {});
        document->find_node("R")->collect_linked_nodes();
        document->find_node("R")->get_alias();
        document->get_root_category();
        document->get_document_info();
    }
    EXPECT_EQ(document->arena_bytes(), after_load);
}

// Loading builds no invalidation list; the first change of a node builds its
// list once, and later changes reuse it (from any number of threads).
TEST(genicam_doc_arena, invalidation_lists_are_built_once_on_first_need)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <IntReg Name="R"><TestValue>1</TestValue><EventID>7</EventID></IntReg>
        <Integer Name="I"><pValue>R</pValue></Integer>
        <Float Name="F"><pInvalidator>I</pInvalidator><Value>0</Value></Float>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    // Invalidation lists are counted apart from the arena. Zero right after loading shows that
    // none was built in advance.
    EXPECT_EQ(document->closure_bytes(), 0U);
    auto& reader = static_cast<IInteger&>(*document->find_node("I"));
    {
        // The inner block matters: std::jthread joins in its destructor, so the end of the block
        // waits for the four writers. Without it, the byte count below could be read while a list
        // is still being built.
        std::vector<std::jthread> writers;
        for (int thread = 0; thread < 4; ++thread) {
            // The loop variable is captured by value because it changes while the threads start;
            // the reader lives outside the block and may be captured by reference.
            writers.emplace_back([&reader, thread] { (void)reader.set_val(thread, 0); });
        }
    }
    // R's change list: R, I, F.
    const std::size_t after_first_change = document->closure_bytes();
    // Three entries of one pointer each, 24 bytes where a pointer has 8. Four threads asked for
    // the list at the same time, and the count must still be that of a single list; a second copy
    // would make it 48.
    EXPECT_EQ(after_first_change, 3 * sizeof(void*));
    ASSERT_FALSE(reader.set_val(5, 0));
    EXPECT_EQ(document->closure_bytes(), after_first_change);
    ASSERT_TRUE(document->deliver_event(7, {}));
    // Delivering the event needs a list of its own, again with three entries. It is added to the
    // existing one, so the total doubles from 24 to 48 bytes with 8-byte pointers.
    EXPECT_EQ(document->closure_bytes(), 2 * after_first_change);
}

// The tree is parsed in place in the document's own copy of the text: names,
// values and attributes stay valid after the caller's text is gone, for a
// small description and for one large enough to start in prefaulted memory.
TEST(genicam_doc_arena, texts_outlive_the_callers_buffer)
{
    // The second padding is 300 times 1024, or 307200 blanks. They go into an XML comment, so the
    // text grows while the nodes stay the same and both rounds can share their checks.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{300} << 10}) {
        auto text = std::make_unique<std::string>(R"(<RegisterDescription ModelName="Cam">)");
        *text += "<!--" + std::string(padding, ' ') + "-->";
        *text += R"(<Integer Name="Width"><Value>640</Value></Integer></RegisterDescription>)";
        auto document = genicam_doc::parse(std::as_bytes(std::span(text->data(), text->size())), 0,
                                           genicam_test::test_node_factory());
        ASSERT_TRUE(document) << padding;
        // Freed memory often keeps its old content for a while, so a name that still pointed into
        // it might look right by luck. Overwriting the text first makes such a view yield 'x'
        // characters.
        std::fill(text->begin(), text->end(), 'x');
        text.reset();
        INode* width = document->find_node("Width");
        ASSERT_NE(width, nullptr) << padding;
        EXPECT_EQ(width->get_name(), "Width");
        EXPECT_EQ(static_cast<IInteger&>(*width).get_val(0), 640) << padding;
        EXPECT_EQ(document->get_document_info().model_name, "Cam") << padding;
    }
}

// A description large enough to start in prefaulted memory has its XML tree
// in a prefaulted block as well, so that a fresh process takes no page fault
// per tree page; a small one keeps its tree on the heap. Either is given back
// on whichever thread the document goes.
TEST(genicam_doc_arena, a_large_descriptions_tree_is_in_prefaulted_memory)
{
    struct tree_case {
        const char* name;
        int features;
        bool prefaulted;
    };
    // A feature takes about 110 characters of text. Ten of them make about 1 KB, 3000 about 330
    // KB, which puts the two rows well apart on either side of the size at which prefaulted memory
    // is used.
    for (const tree_case& row : {tree_case{"small", 10, false}, tree_case{"large", 3000, true}}) {
        std::string text = "<RegisterDescription>";
        for (int feature = 0; feature < row.features; ++feature) {
            text += "<Integer Name=\"N" + std::to_string(feature) +
                    "\"><Description>A feature as a camera describes it.</Description><Value>1</Value></Integer>";
        }
        text += "</RegisterDescription>";
        auto document = genicam_doc::parse(std::as_bytes(std::span(text.data(), text.size())), 0,
                                           genicam_test::test_node_factory());
        ASSERT_TRUE(document) << row.name;
        // The last feature, N9 or N2999, is looked up to show that the text was read to its end;
        // the sizes below would mean little for a partly read tree.
        ASSERT_NE(document->find_node("N" + std::to_string(row.features - 1)), nullptr) << row.name;
        EXPECT_GT(document->xml_tree_bytes(), 0U) << row.name;
        // Both sides are bool. The large document must have no tree bytes on the heap at all, and
        // the small one must have some, so a tree split between heap and prefaulted block fails
        // the row.
        EXPECT_EQ(document->xml_tree_heap_bytes() == 0, row.prefaulted) << row.name;
        EXPECT_EQ(document->prefaulted_bytes() != 0, row.prefaulted) << row.name;
        // The document is destroyed on a thread other than the one that loaded it. The immediate
        // join keeps the captured reference valid and ends the destruction before the next row
        // starts.
        std::thread([&] { document.reset(); }).join();
    }
}

// One row of the table below. An empty message list is a demand too: nothing may be logged, and
// the level is then not looked at.
struct malformed_case {
    const char* name;
    const char* xml;
    bool refused;
    /// Each logged exactly once, at this level (1 error, 2 warning).
    int level;
    std::vector<std::string> messages;
};

class malformed_description : public ::testing::TestWithParam<malformed_case> {};

// A description is a RegisterDescription, alone; whatever of it the parser
// cannot use is named in the log, once, instead of vanishing.
TEST_P(malformed_description, is_refused_or_logged_by_name)
{
    const auto& row = GetParam();
    log_capture log;
    // Loads through create_genicam_doc, with no test factory passed in, so the rows can use kinds
    // such as String and texts such as Formula.
    auto document = create_genicam_doc(std::string_view(row.xml), 0);
    EXPECT_EQ(document == nullptr, row.refused);
    // Each listed message must occur exactly once. Further messages do not fail a row that lists
    // some; the log is required to be empty just for rows without messages.
    for (const std::string& message : row.messages) {
        const auto& lines = log.lines();
        const auto same = [&](const genicam_test::log_line& line) { return line.message == message; };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), same), 1) << message;
        const auto found = std::find_if(lines.begin(), lines.end(), same);
        // EXPECT_EQ above does not stop the test when the message is missing. The end iterator
        // must then not be dereferenced to read its level.
        if (found != lines.end()) {
            EXPECT_EQ(found->level, row.level) << message;
        }
    }
    if (row.messages.empty()) {
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(log.lines().empty()) << log.messages().front();
    }
}

// A wrong or additional root element refuses the document, while a bad node or link inside a sound
// root does not. A failed String link is logged at level 1, as the refusals are, so the level
// alone does not tell whether a document was returned. The name of a row becomes part of the test
// name and must be unique, with just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    documents, malformed_description,
    ::testing::Values(
        malformed_case{"root_of_another_kind",
                       R"(<Description><Integer Name="I"><Value>1</Value></Integer></Description>)", true, 1,
                       {"The XML document's root element is 'Description', not RegisterDescription: no camera "
                        "description. Refused."}},
        malformed_case{"two_roots",
                       R"(<RegisterDescription><Integer Name="I"><Value>1</Value></Integer></RegisterDescription>
                          <RegisterDescription><Integer Name="J"><Value>2</Value></Integer></RegisterDescription>)",
                       true, 1,
                       {"The XML document has a second root element 'RegisterDescription' after "
                        "'RegisterDescription'; a camera description has one, RegisterDescription. Refused."}},
        malformed_case{"unknown_elements",
                       R"(<RegisterDescription><Widget Name="W"/><Group Comment="G"><Gadget Name="G1"/></Group>
                          <Integer Name="I"><Value>1</Value></Integer></RegisterDescription>)",
                       false, 2, {"Widget ('W'). Unknown element; skipped.", "Gadget ('G1'). Unknown element; skipped."}},
        // A StructReg's own elements (Address, Length, pPort) are no nodes and no news.
        malformed_case{"struct_reg_elements",
                       R"(<RegisterDescription><Port Name="Device"/>
                          <StructReg Comment="Bits"><Address>0</Address><Length>4</Length><pPort>Device</pPort>
                            <AccessMode>RW</AccessMode><StructEntry Name="Bit"><Bit>0</Bit></StructEntry></StructReg>
                          </RegisterDescription>)",
                       false, 2, {}},
        malformed_case{"nodes_without_what_they_need",
                       R"(<RegisterDescription><Integer Name="Bare"><Min>0</Min></Integer>
                          <Boolean Name="Flag"/><Enumeration Name="E"><EnumEntry Name="A"><Value>1</Value></EnumEntry>
                          </Enumeration></RegisterDescription>)",
                       false, 2,
                       {"Integer ('Bare'). Dropped: it has none of the elements its kind needs for a value.",
                        "Boolean ('Flag'). Dropped: it has none of the elements its kind needs for a value.",
                        "Enumeration ('E'). Dropped: it has none of the elements its kind needs for a value."}},
        malformed_case{"value_links_to_nodes_of_another_kind",
                       R"(<RegisterDescription><Category Name="C"/><Integer Name="Number"><Value>1</Value></Integer>
                          <Integer Name="I"><pValue>C</pValue></Integer>
                          <IntSwissKnife Name="K"><pVariable Name="V">C</pVariable><Formula>V</Formula></IntSwissKnife>
                          </RegisterDescription>)",
                       false, 2,
                       {"Integer ('I'). Value link to 'C', a node that has no number value.",
                        "IntSwissKnife ('K'). Value link to 'C', a node that has no number value."}},
        // A String's pValue binds to strings only: the link is dropped, said at once.
        malformed_case{"string_value_link_to_a_number",
                       R"(<RegisterDescription><Integer Name="Number"><Value>1</Value></Integer>
                          <String Name="S"><pValue>Number</pValue></String></RegisterDescription>)",
                       false, 1, {"String ('S'). Failed to parse or resolve \"pValue\" xml node: 'Number' is no String."}},
        malformed_case{"sound_description",
                       R"(<RegisterDescription><Category Name="Root"><pFeature>I</pFeature></Category>
                          <Integer Name="Number"><Value>1</Value></Integer><Integer Name="I"><pValue>Number</pValue>
                          </Integer><String Name="S"><Value>text</Value></String></RegisterDescription>)",
                       false, 2, {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
