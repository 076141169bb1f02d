# ---
# jupyter:
#   kernelspec:
#     display_name: Python 3
#     language: python
#     name: python3
#   language_info:
#     name: python
#   nbweaver:
#     formats: ipynb,py:percent
# ---

# %% [markdown]
# # Title

# %%
x = 1
# %%
