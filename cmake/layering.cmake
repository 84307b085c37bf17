# Who may include whom. Each folder under src/ may include its own headers and those
# of the folders on its row, nothing else; the rows are written out in full (not
# followed transitively), so a row names every folder whose headers its folder's
# headers reach. The build gives each target an include root that holds only these
# folders (see velarn_layer_includes), and the layering test
# (cmake/check_layering.cmake) reads every #include "..." against the same rows.
set(VELARN_LAYERS base url css html selectors net inliner bindings/node)
set(VELARN_LAYER_base "")
set(VELARN_LAYER_url base)
set(VELARN_LAYER_css base)
set(VELARN_LAYER_html base)
set(VELARN_LAYER_selectors css base)
set(VELARN_LAYER_net url base)
set(VELARN_LAYER_inliner selectors html css net url base)
set(VELARN_LAYER_bindings/node inliner net url base)
