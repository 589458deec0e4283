// The semantic router's image preset: twelve domain routes described by short captions, embedded once with a CLIP
// encoder into a local index, so that an image is routed by the captions nearest to it.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "vemo_core/kwargs.hpp"

namespace vemo_ruva::router::preset::aurelio {

struct DomainRoute {
  std::string_view name;
  std::span<const std::string_view> captions;
};

namespace captions {
inline constexpr std::string_view GENERAL_IMAGE[] = {"a generic image",          "photograph",
                                                     "visual scene",             "picture of a person or place",
                                                     "natural scenery photo",    "snapshot from daily life"};
inline constexpr std::string_view SCIENTIFIC_DIAGRAM[] = {
    "a labeled scientific diagram", "physics illustration",    "biology diagram",
    "scientific flowchart",         "annotated science image", "experimental setup sketch"};
inline constexpr std::string_view ENGINEERING_DIAGRAM[] = {"CAD schematic",     "technical blueprint",
                                                           "engineering sketch", "mechanical layout",
                                                           "electrical wiring diagram", "architectural plan"};
inline constexpr std::string_view HEALTHCARE_X_RAY[] = {"x-ray of bones",  "radiograph",       "medical x-ray image",
                                                        "fracture x-ray",  "chest radiograph", "dental x-ray"};
inline constexpr std::string_view HEALTHCARE_MRI_CT_SCAN[] = {"MRI scan",  "CT scan",         "cross-section medical image",
                                                              "brain MRI", "abdomen CT scan", "layered scan of internal organs"};
inline constexpr std::string_view FINANCIAL_STATEMENT[] = {"balance sheet",       "income statement",
                                                           "financial report",    "cash flow statement",
                                                           "quarterly earnings summary", "corporate financial document"};
inline constexpr std::string_view CHART[] = {"line chart",   "bar graph",         "data visualization", "pie chart",
                                             "scatter plot", "sales trend chart", "KPI dashboard"};
inline constexpr std::string_view ORGANIZATIONAL_CHART[] = {"org structure diagram", "company hierarchy",
                                                            "staff reporting chart", "management structure",
                                                            "department tree diagram"};
inline constexpr std::string_view DIAGRAM[] = {"block diagram",        "workflow illustration", "process diagram",
                                               "conceptual flowchart", "logic model",           "system overview diagram"};
inline constexpr std::string_view NESTED_TABLES[] = {"table with merged cells", "multi-level tabular layout",
                                                     "hierarchical data in tables", "embedded sub-tables",
                                                     "grouped row-column table structure"};
inline constexpr std::string_view TABLE[] = {"simple table", "tabular data", "grid of values", "spreadsheet layout",
                                             "plain data table"};
inline constexpr std::string_view DOCUMENT[] = {"scanned page",   "text document",    "PDF file",
                                                "typed report",   "official letter",  "application form",
                                                "printed contract page"};
}  // namespace captions

// The routes in their order, which is the order of the index entries: 71 captions in all.
inline constexpr std::array<DomainRoute, 12> ROUTES{{
    {"general_image", captions::GENERAL_IMAGE},
    {"scientific_diagram", captions::SCIENTIFIC_DIAGRAM},
    {"engineering_diagram", captions::ENGINEERING_DIAGRAM},
    {"healthcare_x_ray", captions::HEALTHCARE_X_RAY},
    {"healthcare_mri_ct_scan", captions::HEALTHCARE_MRI_CT_SCAN},
    {"financial_statement", captions::FINANCIAL_STATEMENT},
    {"chart", captions::CHART},
    {"organizational_chart", captions::ORGANIZATIONAL_CHART},
    {"diagram", captions::DIAGRAM},
    {"nested_tables", captions::NESTED_TABLES},
    {"table", captions::TABLE},
    {"document", captions::DOCUMENT},
}};

// Builds a domain-specific router preset for image-based input using CLIP embeddings: "default_route"
// ("general_image"), "valid_routes" (the twelve names), "encoder" (a CLIP encoder, model "ViT-B/32"), "index" (a
// local index holding the 71 captions, embedded in one encoder call, its `dimensions` set to 71) and "auto_sync"
// ("local"). Any named arguments are accepted and none is read. Every call builds everything anew; the CLIP
// encoder's errors pass unchanged.
vemo_core::Kwargs get_router_image_domain_specific(const vemo_core::Kwargs& kwargs = {});

}  // namespace vemo_ruva::router::preset::aurelio
